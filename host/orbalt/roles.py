"""What a role must be, for the role routes of the API and the role commands alike: a name that no
other role has, and permission codes that the broker knows, kept once each in their fixed order."""

from django.core.exceptions import ValidationError
from django.utils.translation import gettext as _

from orbalt.models import UserPermission
from tolvan.models import Role

PERMISSION_CODES = tuple(str(code) for code in UserPermission)


def ordered_codes(codes):
    """The codes once each, in the order of the permission list; codes it does not know come last."""

    def place(code):
        if code in PERMISSION_CODES:
            return (0, PERMISSION_CODES.index(code), "")
        return (1, 0, code)

    return sorted(set(codes), key=place)


def checked_codes(codes):
    """`codes` once each in their fixed order; a `ValidationError` naming those the broker does not know."""
    unknown = [code for code in codes if code not in PERMISSION_CODES]
    if unknown:
        raise ValidationError(
            _("Unknown permission code %(codes)s; the codes are: %(known)s.")
            % {"codes": ", ".join(repr(code) for code in unknown), "known": ", ".join(PERMISSION_CODES)}
        )
    return ordered_codes(codes)


def checked_free_name(name, role=None):
    """`name` when no role but `role` (the one being changed) has it; else a `ValidationError`."""
    others = Role.objects.all() if role is None else Role.objects.exclude(pk=role.pk)
    if others.filter(name=name).exists():
        raise ValidationError(_("A role named %(name)r exists already.") % {"name": name})
    return name
