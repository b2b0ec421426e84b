"""Form descriptions of the administration screens.

A description is a list of fields, each a mapping with the keys "name", "label", "type",
"required", "default", "choices", "order" and "tooltip", in the order the screen shows them.

A field that may hold any of a domain's groups lists them all as its choices. A screen that finds
them as the operator types asks for the description with its groups searched (`groups_searched`):
the field then lists only the groups that the record being changed holds (so that their names show),
and its "search" key says where the others are found.
"""

import contextlib
import contextvars

from django.urls import reverse
from django.utils.translation import gettext as _
from rest_framework import serializers

from tolvan.core.util.State import State
from tolvan.models import Group, Role


def field(name, label, kind, order, required=False, default="", choices=None, tooltip=""):
    return {
        "name": name,
        "label": label,
        "type": kind,
        "required": required,
        "default": default,
        "choices": choices or [],
        "order": order,
        "tooltip": tooltip,
    }


# The groups that a described field holds when its choices are searched: None while every choice is
# listed, else the held groups (an empty list for a new record). Set by `groups_searched`.
held_groups = contextvars.ContextVar("held_groups", default=None)


@contextlib.contextmanager
def groups_searched(held=()):
    """Describes the forms built inside with their groups searched, offering `held` (groups, or a
    query set of them, read only by a form that has the field) by name."""
    token = held_groups.set(held)
    try:
        yield
    finally:
        held_groups.reset(token)


class FormQuerySerializer(serializers.Serializer):
    """The query of a form description: its choices listed whole or searched, and the record changed."""

    choices = serializers.ChoiceField(["all", "search"], default="all")
    record = serializers.CharField(required=False, allow_blank=True, default="")


def remove_field(description, name):
    """A new description without the field called `name`; unknown names change nothing."""
    return [entry for entry in description if entry["name"] != name]


class FormUI:
    """A form of one domain's records, built from an environment and the domain."""

    def __init__(self, environment, authenticator):
        self.environment = environment
        self.authenticator = authenticator

    def fields(self):
        raise NotImplementedError

    @classmethod
    def guiDescription(cls, form):
        return form.fields()

    def groups_field(self, order, tooltip=""):
        """The field of the groups a record holds. It offers the domain's plain groups, the only ones a
        meta group or a user may hold; searched, only the held ones, and says where to find the rest."""
        held = held_groups.get()
        groups = self.authenticator.groups.filter(is_meta=False) if held is None else held
        choices = [{"id": group.uuid, "text": group.name} for group in groups]
        entry = field("groups", _("Groups"), "multichoice", order, default=[], choices=choices, tooltip=tooltip)
        if held is not None:
            listing = reverse("groups", kwargs={"auth_uuid": self.authenticator.uuid})
            entry["search"] = {"url": listing.rstrip("/") + "/", "type": Group.DATA_TYPE_GROUP}
        return entry


class GroupUI(FormUI):
    def fields(self):
        return [
            field("name", _("Name"), "text", 1, required=True, tooltip=_("Name of the group")),
            field("comments", _("Comments"), "text", 2, tooltip=_("Comments for this group")),
        ]


class MetaGroupUI(FormUI):
    def fields(self):
        return [
            field("name", _("Name"), "text", 1, required=True, tooltip=_("Name of the meta group")),
            field("comments", _("Comments"), "text", 2, tooltip=_("Comments for this meta group")),
            self.groups_field(3, _("Groups that make up the meta group")),
            field(
                "meta_if_any",
                _("Any group"),
                "checkbox",
                4,
                default=False,
                tooltip=_("Users of any member group belong to it; otherwise only users of every one"),
            ),
        ]


class UsersUI(FormUI):
    def fields(self):
        states = [
            {"id": State.ACTIVE, "text": _("Active")},
            {"id": State.INACTIVE, "text": _("Inactive")},
            {"id": State.BLOCKED, "text": _("Blocked")},
        ]
        roles = [{"id": role.name, "text": role.name} for role in Role.objects.all()]
        return [
            field("name", _("Username"), "text", 1, required=True, tooltip=_("Login name of the user")),
            field("real_name", _("Real name"), "text", 2, tooltip=_("Full name of the user")),
            field("comments", _("Comments"), "text", 3, tooltip=_("Comments for this user")),
            field("state", _("State"), "choice", 4, default=State.ACTIVE, choices=states),
            field("password", _("Password"), "password", 5, tooltip=_("Password of the user")),
            field(
                "is_admin",
                _("Administrator"),
                "checkbox",
                6,
                default=False,
                tooltip=_("The user may use the administration interface"),
            ),
            field("roles", _("Roles"), "multichoice", 7, default=[], choices=roles),
            self.groups_field(8),
        ]
