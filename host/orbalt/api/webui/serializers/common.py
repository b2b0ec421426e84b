"""What the serializers of a domain's records share."""

from django.db.models import Manager, QuerySet, prefetch_related_objects
from django.utils.translation import gettext as _
from rest_framework import serializers


class PrefetchingListSerializer(serializers.ListSerializer):
    """Fetches the relations that the rows show for the whole listing at once, not per row."""

    def to_representation(self, data):
        relations = getattr(getattr(self.child, "Meta", None), "prefetch", ())
        rows = data.all() if isinstance(data, Manager) else data
        if isinstance(rows, QuerySet):
            rows = rows.prefetch_related(*relations)
        else:
            rows = list(rows)
            prefetch_related_objects(rows, *relations)
        return [self.child.to_representation(row) for row in rows]


class DomainRecordSerializer(serializers.Serializer):
    """A serializer of one domain's records; the view hands it the domain as `authenticator`."""

    def __init__(self, *args, authenticator="", **kwargs):
        self.authenticator = authenticator
        super().__init__(*args, **kwargs)

    def domain_groups(self):
        """The groups that may be named in this domain's records."""
        from tolvan.models import Group

        if not self.authenticator:
            return Group.objects.none()
        return self.authenticator.groups.all()

    def unique_name(self, rows, name, message):
        """`name`, refused with `message` when another of `rows` than the record being changed has it."""
        if self.instance is not None:
            rows = rows.exclude(pk=self.instance.pk)
        if rows.filter(name=name).exists():
            raise serializers.ValidationError(message)
        return name

    def validate(self, attrs):
        if not self.authenticator:
            raise serializers.ValidationError(_("The authentication domain is unknown."))
        return attrs
