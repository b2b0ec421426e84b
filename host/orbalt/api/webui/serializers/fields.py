"""Fields of the record serializers: lists of related records named in a body, a strict boolean,
the group type."""

from collections.abc import Mapping

from django.conf import settings
from django.utils.translation import gettext_lazy
from rest_framework import serializers

from orbalt.text import is_storable_text
from tolvan.models import Group


class NameListField(serializers.ManyRelatedField):
    """A JSON list naming related records by one field (`slug_field`).

    The list is resolved with one query whatever its length; repeated names count once and the
    records come back in the order of their first mention. An object, a list longer than
    BROKER_MAX_LIST_LENGTH, or an element that is not clean text is refused. With `lock_rows`, a
    change locks the records the list names before the body is validated, so that none of them is
    deleted or changed before the change naming it is stored (ChildCommonViewSet.lock_change).
    """

    default_error_messages = {
        "too_long": gettext_lazy("Ensure this list has no more than {max_length} elements."),
        "invalid_name": gettext_lazy("Each element must be a text without null characters or lone surrogates."),
    }

    def __init__(self, slug_field, queryset, lock_rows=False, **kwargs):
        self.lock_rows = lock_rows
        child = serializers.SlugRelatedField(
            slug_field=slug_field, queryset=queryset, error_messages=kwargs.pop("child_error_messages", None)
        )
        super().__init__(child_relation=child, **kwargs)

    def to_internal_value(self, data):
        if isinstance(data, (str, Mapping)) or not isinstance(data, list):
            self.fail("not_a_list", input_type=type(data).__name__)
        if not self.allow_empty and not data:
            self.fail("empty")
        if len(data) > settings.BROKER_MAX_LIST_LENGTH:
            self.fail("too_long", max_length=settings.BROKER_MAX_LIST_LENGTH)
        if not all(isinstance(name, str) and is_storable_text(name) for name in data):
            self.fail("invalid_name")
        names = list(dict.fromkeys(data))
        child = self.child_relation
        slug = child.slug_field
        rows = child.get_queryset().filter(**{slug + "__in": names})
        found = {getattr(record, slug): record for record in rows}
        for name in names:
            if name not in found:
                child.fail("does_not_exist", slug_name=slug, value=name)
        return [found[name] for name in names]


class StrictBooleanField(serializers.BooleanField):
    """A JSON true or false only: "true", 1 and the like are refused rather than read as true."""

    def to_internal_value(self, data):
        if isinstance(data, bool):
            return data
        self.fail("invalid", input=data)


class GroupTypeField(serializers.ChoiceField):
    """The group's type, "group" or "meta", kept in the record's `is_meta` flag."""

    def __init__(self, **kwargs):
        super().__init__(choices=[Group.DATA_TYPE_GROUP, Group.DATA_TYPE_META], source="is_meta", **kwargs)

    def to_representation(self, is_meta):
        return Group.DATA_TYPE_META if is_meta else Group.DATA_TYPE_GROUP

    def to_internal_value(self, data):
        return super().to_internal_value(data) == Group.DATA_TYPE_META
