"""What an operator may do to other operators' rights: the one home of the higher-rights rule, of
the grant rule and of the scope rule, for the user screens, the role screens and the session routes
alike.

An operator with a scope (see orbalt.scope) changes, blocks, deletes, signs out, resets the
password or removes the second factor of no operator whose scope is not within its own; a
superuser too. Setting a scope takes user management and the roles right, and the operator gives
only a scope within its own: any scope when it has none, else a non-empty part of its own domains
(so it never widens its own).

A superuser is bounded by nothing else. Anyone else:
- changes, deletes or signs out only users whose rights are within its own: never a superuser,
  never one whose roles hold a permission code the operator lacks (the higher-rights rule);
- gives no administrator status, and sets roles only with the roles right (the status rule);
- gives roles (to a new user, to another user or to itself) only when every code of every role it
  gives is among its own; roles the user holds already may stay (the grant rule);
- creates or changes only roles whose codes are all its own, and changes or deletes only roles
  holding none that it lacks, and none held by a user it may not change (the role-holder rule).

No operator, a superuser neither, blocks, deactivates or deletes its own account, or takes away
its own administrator status (the own-account rule).

The refusals of a user change, in the order the user view set asks them: `higher_rights_refusal`,
`own_account_refusal`, `status_refusal`, `grant_refusal`; of a deletion: `higher_rights_refusal`,
`own_deletion_refusal`; of a creation: `status_refusal`, `grant_refusal`.
"""

from django.utils.translation import gettext as _
from django.utils.translation import gettext_noop

from orbalt.models import UserPermission
from orbalt.scope import EVERY_DOMAIN, is_within, scope_of
from tolvan.core.util.State import State
from tolvan.models import Role, User

HIGHER_RIGHTS = gettext_noop("Only an administrator user can edit/delete other administrator user")
GRANT_BEYOND_OWN = gettext_noop("You cannot give rights that you do not hold yourself: %(codes)s.")
ROLE_BEYOND_OWN = gettext_noop("You cannot change or delete a role holding rights that you do not hold: %(codes)s.")
WIDER_SCOPE = gettext_noop("You cannot change an operator who administers domains that you do not administer.")
SCOPE_RIGHTS_MISSING = gettext_noop("Setting a scope takes user management and the roles right.")
EMPTY_SCOPE = gettext_noop("You administer only some domains: the scope you give must name some of them and no other.")

# The codes that setting an operator's scope takes.
SCOPE_CODES = (UserPermission.AUTHENTICATOR_USER_MANAGE, UserPermission.USER_ROLES_MANAGE)
ROLE_OF_HIGHER = gettext_noop("You cannot change or delete a role held by an operator with more rights than yours.")
STATUS_BEYOND_RIGHTS = gettext_noop("User in not admin")
OWN_BLOCK = gettext_noop("You cannot block your own account.")
OWN_ADMIN_STATUS = gettext_noop("You cannot take away your own administrator status.")
# Sent as it is, in every language.
OWN_DELETION = "Удаление своего аккаунта невозможно"


def holds(user, right):
    """Whether `user` holds `right`: a permission code, or a tuple of codes that it needs all of."""
    return all(user.has_perm(code) for code in codes_of(right))


def codes_of(right):
    return right if isinstance(right, tuple) else (right,)


def codes_beyond_own(operator, codes):
    """The codes among `codes` that `operator` does not hold, in a stable order; none for a superuser."""
    if operator.is_superuser:
        return []
    return sorted(set(codes) - operator.permission_codes())


def higher_rights_refusal(operator, target):
    """The refusal (a translated message) when `operator` may not change `target`, else None."""
    if wider_scope(operator, target):
        return _(WIDER_SCOPE)
    if operator.is_superuser:
        return None
    if target.is_superuser or codes_beyond_own(operator, target.permission_codes()):
        return _(HIGHER_RIGHTS)
    return None


def status_refusal(operator, body, target=None):
    """The refusal (a translated message) when the body of a creation (`target` None) or of a change
    of `target` gives administrator status and `operator` is no superuser, or sets roles and
    `operator` lacks the roles right, else None.

    Only the boolean true itself gives the status; a change that leaves the status or the roles as
    they are passes. A body that is not an object is left to the serializer.
    """
    if not isinstance(body, dict):
        return None
    if not operator.is_superuser and body.get("is_admin") is True and not (target is not None and target.is_admin):
        return _(STATUS_BEYOND_RIGHTS)
    if target is None:
        if holds(operator, UserPermission.USER_ROLES_MANAGE):
            return None
        roles = body.get("roles", [])
        sets_roles = hasattr(roles, "__len__") and len(roles) > 0
    else:
        if "roles" not in body or holds(operator, UserPermission.USER_ROLES_MANAGE):
            return None
        sets_roles = not holds_these_roles(target, body["roles"])
    return _(STATUS_BEYOND_RIGHTS) if sets_roles else None


def holds_these_roles(user, role_names):
    """Whether `role_names` is a list naming exactly the roles `user` holds, in any order."""
    if not isinstance(role_names, list) or not all(isinstance(name, str) for name in role_names):
        return False
    return set(role_names) == set(user.roles.values_list("name", flat=True))


def own_account_refusal(operator, target, body):
    """The refusal (a translated message) when `operator` would block or deactivate its own
    account, or take away its own administrator status, else None."""
    if not isinstance(body, dict) or operator.uuid != target.uuid:
        return None
    if body.get("state") in (State.BLOCKED, State.INACTIVE):
        return _(OWN_BLOCK)
    if body.get("is_admin") is False and target.is_admin:
        return _(OWN_ADMIN_STATUS)
    return None


def own_deletion_refusal(operator, target):
    """The refusal when `operator` would delete its own account, else None."""
    return OWN_DELETION if operator.uuid == target.uuid else None


def grant_refusal(operator, body, target=None):
    """The refusal (a translated message) when the roles that the body of a creation (`target`
    None) or of a change of `target` names would give a code that `operator` lacks, else None.

    A body that is not an object, roles that are not a list of texts, and names of no role are left
    to the serializer, which refuses them with 400.
    """
    role_names = body.get("roles") if isinstance(body, dict) else None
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


def is_operator(user):
    return bool(user.is_admin or user.is_superuser)


def wider_scope(operator, target):
    """Whether `target` is an operator whose scope reaches a domain that `operator`'s does not.

    An operator without a scope reaches every domain; its own scope is all that is read then.
    """
    own = scope_of(operator)
    if own is EVERY_DOMAIN or not is_operator(target):
        return False
    return not is_within(scope_of(target), own)


def may_set_scopes(operator):
    return holds(operator, SCOPE_CODES)


def scope_refusal(operator, target, given=None):
    """The refusal (a translated message) when `operator` may not give `target` a scope, or the
    scope `given` (a set of domain uuids, empty for every domain), else None."""
    if not may_set_scopes(operator):
        return _(SCOPE_RIGHTS_MISSING)
    refusal = higher_rights_refusal(operator, target)
    if refusal is not None or given is None:
        return refusal
    own = scope_of(operator)
    if own is not EVERY_DOMAIN and not (given and given <= own):
        return _(EMPTY_SCOPE)
    return None


def role_holders_refusal(operator, role):
    """The refusal (a translated message) when `role` is held by a user that `operator` may not
    change by the higher-rights rule, else None.

    The scope binds a superuser as well: one with a scope changes no role held by an operator whose
    scope reaches further. Only a superuser without a scope passes unasked.
    """
    if operator.is_superuser and scope_of(operator) is EVERY_DOMAIN:
        return None
    for holder in User.objects.filter(roles=role).prefetch_related("roles"):
        # The holder's codes from the roles fetched with it, not a query of each holder's own.
        holder._permission_codes = frozenset(code for held in holder.roles.all() for code in (held.permissions or ()))
        if higher_rights_refusal(operator, holder):
            return _(ROLE_OF_HIGHER)
    return None


def user_actions(operator, target):
    """What `operator` may do to the user `target`, by the rules its changes are refused by.

    Every action needs user management; a change, a deletion, ending sessions and removing the
    second factor follow the higher-rights rule as well, and no one deletes its own account.
    """
    manages = holds(operator, UserPermission.AUTHENTICATOR_USER_MANAGE)
    allowed = manages and higher_rights_refusal(operator, target) is None
    return {
        "change": allowed,
        "delete": allowed and own_deletion_refusal(operator, target) is None,
        "end_sessions": allowed,
        "remove_second_factor": allowed,
    }


def role_actions(operator, role):
    """What `operator` may do to `role`: change or delete it with the roles right, when it holds no
    code beyond the operator's own and no user beyond the operator's rights holds it."""
    manages = holds(operator, UserPermission.USER_ROLES_MANAGE)
    allowed = manages and not codes_beyond_own(operator, role.permissions or ())
    allowed = allowed and role_holders_refusal(operator, role) is None
    return {"change": allowed, "delete": allowed}
