"""A directory domain's connection as operators write it (the API and `create_domain` alike): every value
checked before anything is stored, the bind password written only and stored encrypted."""

import os

from django.utils.translation import gettext as _
from django.utils.translation import gettext_lazy
from ldap3.core.exceptions import LDAPException
from ldap3.operation.search import parse_filter
from ldap3.utils.dn import parse_dn
from rest_framework import serializers

from orbalt.directory import secrets
from tolvan.models import DirectorySource, Role

PRESETS = {
    DirectorySource.LDAP: {
        "user_filter": "(objectClass=person)",
        "user_name_attribute": "uid",
        "real_name_attribute": "cn",
        "group_filter": "(objectClass=groupOfNames)",
        "group_name_attribute": "cn",
        "membership": DirectorySource.MEMBER,
        "nested_groups": False,
    },
    DirectorySource.ACTIVE_DIRECTORY: {
        "user_filter": "(&(objectClass=user)(objectCategory=person))",
        "user_name_attribute": "sAMAccountName",
        "real_name_attribute": "displayName",
        "group_filter": "(objectClass=group)",
        "group_name_attribute": "cn",
        "membership": DirectorySource.MEMBER_OF,
        "nested_groups": True,
    },
}
ATTRIBUTE = r"^[A-Za-z][A-Za-z0-9-]{0,63}$"
URI = r"^[lL][dD][aA][pP][sS]?://[^\x00]+$"


def checked_filter(value):
    try:
        parse_filter(value, None, True, True, None, False)
    except (LDAPException, ValueError, TypeError):
        raise serializers.ValidationError(
            _("This is not an LDAP search filter, such as (objectClass=person).")
        ) from None
    return value


def checked_dn(value):
    try:
        parse_dn(value)
    except (LDAPException, ValueError, TypeError):
        raise serializers.ValidationError(
            _("This is not a distinguished name, such as ou=people,dc=example,dc=org.")
        ) from None
    return value


def attribute_field():
    return serializers.RegexField(
        ATTRIBUTE,
        max_length=64,
        required=False,
        error_messages={"invalid": gettext_lazy("This is not an attribute name, such as uid.")},
    )


class RoleMapField(serializers.DictField):
    """Group name -> role name; a wrong value is refused with one message, as every field's are."""

    def run_child_validation(self, data):
        try:
            return super().run_child_validation(data)
        except serializers.ValidationError:
            raise serializers.ValidationError(
                [_("Each directory group maps to the name of a role, at most 128 characters long.")]
            ) from None


class DirectorySourceSerializer(serializers.ModelSerializer):
    """A directory's connection. Left out on a new source, the search settings take the preset's values;
    `bind_password` is never answered (`has_bind_password` says whether one is stored), and left out on a
    change it stays."""

    bind_password = serializers.CharField(
        write_only=True,
        required=False,
        allow_blank=True,
        max_length=256,
        trim_whitespace=False,
        style={"input_type": "password"},
    )
    has_bind_password = serializers.SerializerMethodField()
    uri = serializers.RegexField(
        URI,
        max_length=512,
        help_text="ldap://host:port or ldaps://host:port",
        error_messages={"invalid": gettext_lazy("The server's address starts with ldap:// or ldaps://.")},
    )
    user_base = serializers.CharField(max_length=512, validators=[checked_dn])
    group_base = serializers.CharField(max_length=512, validators=[checked_dn])
    bind_dn = serializers.CharField(max_length=512, required=False, allow_blank=True)
    user_filter = serializers.CharField(max_length=512, required=False, validators=[checked_filter])
    group_filter = serializers.CharField(max_length=512, required=False, validators=[checked_filter])
    user_name_attribute = attribute_field()
    real_name_attribute = attribute_field()
    group_name_attribute = attribute_field()
    role_map = RoleMapField(
        child=serializers.CharField(max_length=128),
        required=False,
        help_text="Directory group name -> broker role name: the group's members hold the role, from each sync on.",
    )

    class Meta:
        model = DirectorySource
        fields = [
            "preset",
            "uri",
            "start_tls",
            "ca_file",
            "bind_dn",
            "bind_password",
            "has_bind_password",
            "user_base",
            "user_filter",
            "user_name_attribute",
            "real_name_attribute",
            "group_base",
            "group_filter",
            "group_name_attribute",
            "membership",
            "nested_groups",
            "role_map",
            "last_sync",
            "last_sync_counts",
            "last_sync_error",
        ]
        read_only_fields = ["last_sync", "last_sync_counts", "last_sync_error"]

    def get_has_bind_password(self, source) -> bool:
        return bool(source.encrypted_bind_password)

    def validate_bind_dn(self, value):
        return checked_dn(value) if value else value

    def validate_ca_file(self, value):
        if value and not os.path.isfile(value):
            raise serializers.ValidationError(_("There is no such file on the server."))
        return value

    def validate_role_map(self, value):
        missing = sorted(
            set(value.values()) - set(Role.objects.filter(name__in=value.values()).values_list("name", flat=True))
        )
        if missing:
            raise serializers.ValidationError(_("No role is named %(names)s.") % {"names": ", ".join(missing)})
        return value

    def validate(self, data):
        uri = data.get("uri", getattr(self.instance, "uri", ""))
        if data.get("start_tls", getattr(self.instance, "start_tls", False)) and uri.lower().startswith("ldaps://"):
            raise serializers.ValidationError(
                {"start_tls": [_("StartTLS is for ldap:// addresses; ldaps:// is TLS already.")]}
            )
        password = data.pop("bind_password", None)
        if password is not None:
            try:
                data["encrypted_bind_password"] = secrets.encrypted(password)
            except secrets.KeyMissing:
                raise serializers.ValidationError(
                    {"bind_password": [_("The server has no BROKER_DIRECTORY_KEY to store a bind password with.")]}
                ) from None
        if self.instance is None:
            for name, value in PRESETS[data.get("preset", DirectorySource.LDAP)].items():
                data.setdefault(name, value)
        return data
