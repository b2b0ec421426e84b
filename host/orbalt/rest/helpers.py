"""Form descriptions of the administration screens.

A description is a list of fields, each a mapping with the keys "name", "label", "type",
"required", "default", "choices", "order" and "tooltip", in the order the screen shows them.
"""

from django.utils.translation import gettext as _

from tolvan.core.util.State import State
from tolvan.models import Role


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

    def group_choices(self):
        """The domain's plain groups: the only ones a meta group or a user may hold."""
        plain_groups = self.authenticator.groups.filter(is_meta=False)
        return [{"id": group.uuid, "text": group.name} for group in plain_groups]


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
            field(
                "groups",
                _("Groups"),
                "multichoice",
                3,
                default=[],
                choices=self.group_choices(),
                tooltip=_("Groups that make up the meta group"),
            ),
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
            field("groups", _("Groups"), "multichoice", 8, default=[], choices=self.group_choices()),
        ]
