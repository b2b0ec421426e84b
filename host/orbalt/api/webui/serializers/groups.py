from django.utils.translation import gettext as _
from django.utils.translation import gettext_lazy
from rest_framework import serializers

from orbalt.api.webui.serializers.bulk import BulkListSerializer
from orbalt.api.webui.serializers.common import DomainRecordSerializer
from orbalt.api.webui.serializers.fields import GroupTypeField, NameListField
from orbalt.directory import rules as directory_rules
from tolvan.models import Group


class AuthGroupSerializer(DomainRecordSerializer):
    id = serializers.CharField(source="uuid", read_only=True)
    name = serializers.CharField(max_length=128)
    comments = serializers.CharField(max_length=256, required=False, allow_blank=True)
    type = GroupTypeField()
    meta_if_any = serializers.BooleanField(required=False)
    groups = NameListField(
        "uuid",
        Group.objects.none(),
        lock_rows=True,
        required=False,
        child_error_messages={"does_not_exist": gettext_lazy("There is no group {value} in this domain.")},
    )

    class Meta:
        list_serializer_class = BulkListSerializer
        model = Group
        prefetch = ("groups",)

    def get_fields(self):
        fields = super().get_fields()
        fields["groups"].child_relation.queryset = self.domain_groups()
        return fields

    def validate_name(self, name):
        return self.unique_name(self.domain_groups(), name, _("A group with this name already exists in the domain."))

    def validate_groups(self, members):
        """A meta group is made of plain groups: neither itself nor another meta group."""
        if self.instance is not None and any(member.pk == self.instance.pk for member in members):
            raise serializers.ValidationError(_("A meta group cannot be a member of itself."))
        for member in members:
            if member.is_meta:
                raise serializers.ValidationError(
                    _("The members of a meta group are plain groups; %(name)s is a meta group.") % {"name": member.name}
                )
        return members

    def validate(self, attrs):
        attrs = super().validate(attrs)
        is_meta = attrs.get("is_meta", getattr(self.instance, "is_meta", False))
        if not is_meta and attrs.get("groups"):
            raise serializers.ValidationError({"groups": [_("Only a meta group has member groups.")]})
        if is_meta and self.instance is not None and not self.instance.is_meta and self.instance.meta_groups.exists():
            raise serializers.ValidationError({"type": [_("A member of a meta group cannot become a meta group.")]})
        directory_rules.check_group(self.authenticator, self.instance, attrs)
        return attrs

    def create(self, validated_data):
        members = validated_data.pop("groups", [])
        group = Group.objects.create(manager=self.authenticator, **validated_data)
        if group.is_meta:
            group.groups.set(members)
        return group

    def update(self, group, validated_data):
        members = validated_data.pop("groups", None)
        for field, value in validated_data.items():
            setattr(group, field, value)
        group.save()
        if not group.is_meta:
            group.groups.clear()
        elif members is not None:
            group.groups.set(members)
        return group
