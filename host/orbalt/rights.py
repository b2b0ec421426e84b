"""What an operator may do to other operators' rights: the one home of the higher-rights rule and
of the grant rule, for the user screens, the role screens and the session routes alike.

A superuser is bounded by neither. Anyone else:
- changes, deletes or signs out only users whose rights are within its own: never a superuser,
  never one whose roles hold a permission code the operator lacks (the higher-rights rule);
- gives roles (to a new user, to another user or to itself) only when every code of every role it
  gives is among its own; roles the user holds already may stay (the grant rule);
- creates or changes only roles whose codes are all its own, and changes or deletes only roles
  holding none that it lacks.
"""

from django.utils.translation import gettext as _
from django.utils.translation import gettext_noop

from orbalt.models import UserPermission
from tolvan.models import Role

HIGHER_RIGHTS = gettext_noop("Only an administrator user can edit/delete other administrator user")
GRANT_BEYOND_OWN = gettext_noop("You cannot give rights that you do not hold yourself: %(codes)s.")
ROLE_BEYOND_OWN = gettext_noop("You cannot change or delete a role holding rights that you do not hold: %(codes)s.")


def codes_beyond_own(operator, codes):
    """The codes among `codes` that `operator` does not hold, in a stable order; none for a superuser."""
    if operator.is_superuser:
        return []
    return sorted(set(codes) - operator.permission_codes())


def higher_rights_refusal(operator, target):
    """The refusal (a translated message) when `operator` may not change `target`, else None."""
    if operator.is_superuser:
        return None
    if target.is_superuser or codes_beyond_own(operator, target.permission_codes()):
        return _(HIGHER_RIGHTS)
    return None


def grant_refusal(operator, role_names, target=None):
    """The refusal (a translated message) when giving the roles named `role_names` to `target` (None
    for a new user) would give a code that `operator` lacks, else None.

    Names that are not a list of texts, and names of no role, are left to the serializer, which
    refuses them with 400.
    """
    if operator.is_superuser or not isinstance(role_names, list):
        return None
    names = {name for name in role_names if isinstance(name, str)}
    given = Role.objects.filter(name__in=names)
    if target is not None:
        given = given.exclude(pk__in=target.roles.values("pk"))
    codes = set()
    for permissions in given.values_list("permissions", flat=True):
        codes.update(permissions or ())
    return codes_refusal(operator, codes)


def codes_refusal(operator, codes, message=GRANT_BEYOND_OWN):
    """The refusal (`message`, translated) when `codes` hold one that `operator` lacks, else None."""
    beyond = codes_beyond_own(operator, codes)
    if not beyond:
        return None
    return _(message) % {"codes": ", ".join(beyond)}


def user_actions(operator, target):
    """What `operator` may do to the user `target`, by the rules its changes are refused by.

    Every action needs user management; a change, a deletion, ending sessions and removing the
    second factor follow the higher-rights rule as well, and no one deletes its own account.
    """
    manages = operator.has_perm(UserPermission.AUTHENTICATOR_USER_MANAGE)
    allowed = manages and higher_rights_refusal(operator, target) is None
    return {
        "change": allowed,
        "delete": allowed and operator.pk != target.pk,
        "end_sessions": allowed,
        "remove_second_factor": allowed,
    }


def role_actions(operator, role):
    """What `operator` may do to `role`: change or delete it with the roles right, when it holds no
    code beyond the operator's own."""
    manages = operator.has_perm(UserPermission.USER_ROLES_MANAGE)
    allowed = manages and not codes_beyond_own(operator, role.permissions or ())
    return {"change": allowed, "delete": allowed}
