"""Roles as the role routes read and write them."""

from django.conf import settings
from django.utils.translation import gettext_lazy
from drf_spectacular.utils import extend_schema_field
from rest_framework import serializers

from orbalt import roles
from tolvan.models import Role, User


@extend_schema_field(
    {
        "type": "array",
        "items": {"type": "string", "enum": list(roles.PERMISSION_CODES)},
        "maxItems": settings.BROKER_MAX_LIST_LENGTH,
    }
)
class PermissionCodesField(serializers.ListField):
    """A list of permission codes; repeats count once and the codes are kept in their fixed order.

    Every fault of the list is one message of the field (not one per element).
    """

    child = serializers.CharField()
    default_error_messages = {"not_a_code": gettext_lazy("Each element must be a permission code.")}

    def __init__(self, **kwargs):
        super().__init__(max_length=settings.BROKER_MAX_LIST_LENGTH, **kwargs)

    def run_child_validation(self, data):
        if not all(isinstance(code, str) for code in data):
            self.fail("not_a_code")
        return list(data)


class RoleSerializer(serializers.ModelSerializer):
    """A role: a named set of permission codes that operators are given."""

    name = serializers.CharField(max_length=Role._meta.get_field("name").max_length)
    permissions = PermissionCodesField(required=False)
    users_count = serializers.SerializerMethodField()

    class Meta:
        model = Role
        fields = ["id", "name", "permissions", "users_count"]

    def validate_name(self, name):
        return roles.checked_free_name(name, self.instance)

    def validate_permissions(self, codes):
        return roles.checked_codes(codes)

    def get_users_count(self, role) -> int:
        """How many users hold the role."""
        counted = getattr(role, "users_count", None)
        return role.users.count() if counted is None else counted


class PermissionEntrySerializer(serializers.Serializer):
    """A permission code that a role may hold."""

    code = serializers.ChoiceField(choices=list(roles.PERMISSION_CODES), help_text="The code.")
    description = serializers.CharField(help_text="What the code lets its holder do, in the language of the request.")


class RoleHolderSerializer(serializers.ModelSerializer):
    """A user who holds a role."""

    id = serializers.CharField(source="uuid", help_text="The user's uuid.")
    name = serializers.CharField(help_text="The user's login name.")
    domain = serializers.CharField(source="manager.name", help_text="The name of the user's domain.")
    domain_id = serializers.CharField(source="manager.uuid", help_text="The uuid of the user's domain.")

    class Meta:
        model = User
        fields = ["id", "name", "domain", "domain_id"]
