"""What the broker refuses to change in a directory domain: the directory holds its people's and plain
groups' names, the people's passwords and the memberships of plain groups. Meta groups, comments,
administrator flags, roles and blocks stay the broker's own."""

import ldap3
from django.utils.translation import gettext as _
from ldap3.core import exceptions as ldap_errors
from ldap3.utils.conv import escape_filter_chars
from rest_framework import serializers

from orbalt.directory import client
from orbalt.directory.sign_in import DirectoryNotAnswering
from tolvan.models import DirectorySource


def source_of(domain):
    if not domain:
        return None
    return DirectorySource.objects.filter(domain=domain).first()


def holds_group(source, name):
    search_filter = "(&%s(%s=%s))" % (source.group_filter, source.group_name_attribute, escape_filter_chars(name))
    try:
        with client.ServiceConnection(source) as directory:
            found = directory.connection
            found.search(source.group_base, search_filter, ldap3.SUBTREE, attributes=["1.1"], size_limit=1)
            return any(entry.get("type") == "searchResEntry" for entry in found.response)
    except ldap_errors.LDAPSizeLimitExceededResult:
        return True
    except (client.DirectoryUnavailable, ldap_errors.LDAPException):
        raise DirectoryNotAnswering() from None


def holds_person(source, name):
    try:
        with client.ServiceConnection(source) as directory:
            return len(directory.person_dns(name)) == 1
    except client.DirectoryUnavailable:
        raise DirectoryNotAnswering() from None


def refuse(field, message):
    raise serializers.ValidationError({field: [message]})


def check_group(domain, group, attrs):
    """Refuse a creation or change of a group of a directory domain that the directory would contradict."""
    source = source_of(domain)
    if source is None:
        return
    is_meta = attrs.get("is_meta", getattr(group, "is_meta", False))
    if is_meta:
        if group is not None and not group.is_meta:
            refuse("type", _("A group of the directory cannot become a meta group: its members are the directory's."))
        return
    name = attrs.get("name", getattr(group, "name", ""))
    if group is not None and not group.is_meta:
        if name != group.name:
            refuse("name", _("The names of this domain's groups come from its directory."))
        return
    if not holds_group(source, name):
        refuse("name", _("The directory of this domain holds no group named %(name)s.") % {"name": name})


def check_user(domain, user, attrs):
    """Refuse a creation or change of a user of a directory domain that the directory would contradict."""
    source = source_of(domain)
    if source is None:
        return
    if attrs.get("password"):
        refuse("password", _("People of this domain sign in with their directory password; the broker keeps none."))
    if "groups" in attrs:
        held = set() if user is None else set(user.groups.filter(is_meta=False).values_list("pk", flat=True))
        if {group.pk for group in attrs["groups"]} != held:
            refuse("groups", _("The memberships of this domain's groups come from its directory."))
    if user is None:
        name = attrs.get("name", "")
        if not holds_person(source, name):
            refuse("name", _("The directory of this domain holds no person named %(name)s.") % {"name": name})
        return
    for field in ("name", "real_name"):
        if field in attrs and attrs[field] != getattr(user, field):
            refuse(field, _("The names of this domain's people come from its directory."))
