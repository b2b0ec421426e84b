"""The rights rules of a user change, as a matrix: operator, target and body against the answer.

Every rule lives in orbalt.rights and the user view set asks it; the matrix goes through the routes,
so that a rule the view set skips, asks out of order or answers itself fails here.
"""

import json
from pathlib import Path

import pytest

from orbalt import rights
from orbalt.models import UserPermission
from orbalt.scope import set_scope
from tolvan.core.util.State import State
from tolvan.models import User

P = UserPermission
MANAGER = (P.AUTHENTICATOR_VIEW, P.AUTHENTICATOR_USER_MANAGE)
ROLES_MANAGER = MANAGER + (P.USER_ROLES_MANAGE,)
SUPERUSER = "superuser"

HIGHER = rights.HIGHER_RIGHTS
STATUS = rights.STATUS_BEYOND_RIGHTS
OWN_BLOCK = rights.OWN_BLOCK
OWN_ADMIN = rights.OWN_ADMIN_STATUS
OWN_DELETION = rights.OWN_DELETION
GRANT = rights.GRANT_BEYOND_OWN % {"codes": str(P.PROVIDER_VIEW)}

# Targets, who hold no role but "holder", whose role holds a code that only a superuser among the
# operators holds; "self" is the operator itself.
TARGETS = {
    "plain": {"is_admin": False},
    "admin": {"is_admin": True},
    "superuser": {"is_admin": True, "is_superuser": True},
    "holder": {"is_admin": True},
}

# (operator, target, change of the target's current body, refusal or None)
CHANGES = [
    (MANAGER, "superuser", {}, HIGHER),
    (MANAGER, "holder", {"comments": "x"}, HIGHER),
    (MANAGER, "superuser", {"state": State.BLOCKED}, HIGHER),
    (SUPERUSER, "superuser", {"comments": "x"}, None),
    (MANAGER, "self", {"state": State.BLOCKED}, OWN_BLOCK),
    (SUPERUSER, "self", {"state": State.INACTIVE}, OWN_BLOCK),
    (SUPERUSER, "self", {"is_admin": False}, OWN_ADMIN),
    (MANAGER, "self", {"state": State.BLOCKED, "roles": ["within"]}, OWN_BLOCK),
    (MANAGER, "self", {"comments": "x"}, None),
    (MANAGER, "plain", {"is_admin": True}, STATUS),
    (ROLES_MANAGER, "plain", {"is_admin": True}, STATUS),
    (MANAGER, "admin", {"is_admin": True}, None),
    (MANAGER, "plain", {"roles": ["within"]}, STATUS),
    (MANAGER, "plain", {"roles": "within"}, STATUS),
    (MANAGER, "plain", {}, None),
    (ROLES_MANAGER, "plain", {"roles": ["within"]}, None),
    (ROLES_MANAGER, "plain", {"roles": ["beyond"]}, GRANT),
    (ROLES_MANAGER, "self", {"roles": ["within", "beyond"]}, GRANT),
    (ROLES_MANAGER, "plain", {"is_admin": True, "roles": ["beyond"]}, STATUS),
    (SUPERUSER, "plain", {"is_admin": True, "roles": ["beyond"]}, None),
]
# (operator, target, refusal or None)
DELETIONS = [
    (MANAGER, "superuser", HIGHER),
    (MANAGER, "holder", HIGHER),
    (MANAGER, "self", OWN_DELETION),
    (SUPERUSER, "self", OWN_DELETION),
    (MANAGER, "admin", None),
    (SUPERUSER, "superuser", None),
]
# (operator, body of a new user, refusal or None)
CREATIONS = [
    (MANAGER, {"is_admin": True}, STATUS),
    (MANAGER, {"is_admin": False}, None),
    (MANAGER, {"roles": ["within"]}, STATUS),
    (MANAGER, {"roles": []}, None),
    (ROLES_MANAGER, {"roles": ["beyond"]}, GRANT),
    (ROLES_MANAGER, {"roles": ["within"], "is_admin": True}, STATUS),
    (ROLES_MANAGER, {"roles": ["within"]}, None),
    (SUPERUSER, {"roles": ["beyond"], "is_admin": True}, None),
]


def send(client, method, url, body=None):
    return getattr(client, method)(url, data=json.dumps(body), content_type="application/json")


def users_url(user_or_domain, user=None):
    domain = getattr(user_or_domain, "manager", user_or_domain)
    return "/api/webui/authenticatiors/%s/users/%s" % (domain.uuid, "" if user is None else user.uuid + "/")


def expected(refusal):
    return (200, None) if refusal is None else (403, str(refusal))


@pytest.fixture
def world(make_client, make_user, make_role, domain):
    """Makes the operator and the target of a row; the roles `within` (the operator's codes) and
    `beyond` (a code only a superuser holds) exist."""
    make_role(*MANAGER, name="within")
    make_role(P.PROVIDER_VIEW, name="beyond")

    def make(rights, target_kind=None):
        if rights == SUPERUSER:
            client = make_client(superuser=True, name="op")
        else:
            client = make_client(*rights, name="op")
        if target_kind is None:
            return client, None
        if target_kind == "self":
            return client, client.operator
        roles = [make_role(*MANAGER, P.PROVIDER_VIEW)] if target_kind == "holder" else []
        return client, make_user(name="target", roles=roles, **TARGETS[target_kind])

    return make


def body_of(user):
    return {
        "name": user.name,
        "real_name": user.real_name,
        "comments": user.comments,
        "state": user.state,
        "is_admin": user.is_admin,
        "roles": sorted(user.roles.values_list("name", flat=True)),
        "groups": [],
    }


@pytest.mark.parametrize("rights, target_kind, change, refusal", CHANGES, ids=["%d" % n for n in range(len(CHANGES))])
def test_a_change(world, rights, target_kind, change, refusal):
    client, target = world(rights, target_kind)
    before = body_of(target)
    answer = send(client, "put", users_url(target, target), dict(before, **change))
    status, message = expected(refusal)
    assert answer.status_code == status, answer.content
    if message is not None:
        assert answer.json() == message
        assert body_of(User.objects.get(pk=target.pk)) == before


@pytest.mark.parametrize("rights, target_kind, refusal", DELETIONS, ids=["%d" % n for n in range(len(DELETIONS))])
def test_a_deletion(world, rights, target_kind, refusal):
    client, target = world(rights, target_kind)
    answer = send(client, "delete", users_url(target, target))
    status, message = expected(refusal)
    assert answer.status_code == status, answer.content
    assert User.objects.filter(pk=target.pk).exists() == (message is not None)
    if message is not None:
        assert answer.json() == message


@pytest.mark.parametrize("rights, body, refusal", CREATIONS, ids=["%d" % n for n in range(len(CREATIONS))])
def test_a_creation(world, domain, rights, body, refusal):
    client, _ = world(rights)
    answer = send(client, "post", users_url(domain), dict({"name": "new", "state": State.ACTIVE}, **body))
    status, message = expected(refusal)
    assert answer.status_code == (201 if status == 200 else status), answer.content
    assert User.objects.filter(name="new").exists() == (message is None)
    if message is not None:
        assert answer.json() == message


def test_the_refusals_come_from_the_rights_rules_only():
    """The user module names none of the rules' messages: it asks orbalt.rights for each."""
    source = (Path(__file__).resolve().parent.parent / "src" / "varnel.cpp").read_text()
    for message in (HIGHER, STATUS, OWN_BLOCK, OWN_ADMIN, OWN_DELETION, rights.GRANT_BEYOND_OWN):
        assert message not in source


@pytest.mark.parametrize(
    "operator_scope, holder_scope, refused",
    [("own", "wider", True), ("own", "own", False), (None, "wider", False)],
)
def test_a_superuser_with_a_scope_changes_no_role_of_a_wider_operator(
    make_user, make_role, make_domain, domain, operator_scope, holder_scope, refused
):
    other = make_domain("Other")
    scopes = {None: set(), "own": {domain.uuid}, "wider": {domain.uuid, other.uuid}}
    operator = make_user(name="op", is_admin=True, is_superuser=True)
    set_scope(operator, scopes[operator_scope])
    role = make_role(P.AUTHENTICATOR_VIEW)
    holder = make_user(name="holder", is_admin=True, roles=[role])
    set_scope(holder, scopes[holder_scope])
    refusal = rights.role_holders_refusal(User.objects.get(pk=operator.pk), role)
    assert (refusal == str(rights.ROLE_OF_HIGHER)) == refused, refusal
