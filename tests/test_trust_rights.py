"""An operator cannot reach rights it does not hold through another account, nor lock itself out."""

import json

import pytest

from orbalt.models import AuditEvent, UserPermission
from tolvan.core.util.State import State
from tolvan.models import User

P = UserPermission
HELP_DESK = (P.AUTHENTICATOR_VIEW, P.DEPLOYED_SERVICE_VIEW, P.PROVIDER_VIEW, P.AUTHENTICATOR_USER_MANAGE)
HIGHER = "Only an administrator user can edit/delete other administrator user"
OWN_BLOCK = "You cannot block your own account."
OWN_ADMIN = "You cannot take away your own administrator status."


def changes_recorded():
    """Whether any change was recorded: a refusal leaves an entry of its own, and only that."""
    return AuditEvent.objects.exclude(action=AuditEvent.REFUSED_ACTION).exists()


def user_url(user):
    return "/api/webui/authenticatiors/%s/users/%s/" % (user.manager.uuid, user.uuid)


def put(client, user, headers=None, **change):
    """A change of the stored user: its current fields, then `change`."""
    user = User.objects.get(pk=user.pk)
    body = {"name": user.name, "real_name": user.real_name, "state": user.state, "is_admin": user.is_admin}
    body.update(change)
    return client.put(user_url(user), json.dumps(body), content_type="application/json", **(headers or {}))


def snapshot(user):
    user = User.objects.get(pk=user.pk)
    return user.password, user.state, user.is_admin, user.comments, sorted(user.roles.values_list("name", flat=True))


@pytest.fixture
def helpdesk(make_client):
    """The help desk operator: manages users, not roles."""
    return make_client(*HELP_DESK, name="helpdesk")


@pytest.fixture
def accounts(make_user, make_role):
    """Accounts with more, the same and fewer rights than the help desk."""
    full = make_role(*P, name="Full administration")
    same = make_role(*HELP_DESK, name="Help desk")
    viewer = make_role(P.AUTHENTICATOR_VIEW, name="Viewer")
    return {
        "superuser": make_user("root", is_admin=True, is_superuser=True),
        "full": make_user("chief", password="Chief-Secret-77", is_admin=True, roles=[full]),
        "one right more": make_user(
            "senior", is_admin=True, roles=[make_role(*HELP_DESK, P.AUTHENTICATOR_GROUP_MANAGE)]
        ),
        "partly higher": make_user("mixed", is_admin=True, roles=[viewer, make_role(P.USER_ROLES_MANAGE)]),
        "same": make_user("peer", is_admin=True, roles=[same]),
        "lower": make_user("viewer", is_admin=True, roles=[viewer]),
        "none": make_user("plain"),
    }


NEW_PASSWORD = "Taken-Over-Password-9"
# A change of each kind, and how to see that it was stored.
CHANGES = {
    "password": ({"password": NEW_PASSWORD}, lambda user: user.check_password(NEW_PASSWORD)),
    "administrator status": ({"is_admin": False}, lambda user: user.is_admin is False),
    "state": ({"state": State.BLOCKED}, lambda user: user.state == State.BLOCKED),
    "comments": ({"comments": "touched"}, lambda user: user.comments == "touched"),
}
OPERATIONS = [*CHANGES, "deletion"]


def change_or_delete(client, user, operation):
    if operation == "deletion":
        return client.delete(user_url(user))
    return put(client, user, **CHANGES[operation][0])


def stored(user):
    """The account as stored, with its stamp and its domain's."""
    user = User.objects.get(pk=user.pk)
    return snapshot(user), user.modified, user.manager.modified


@pytest.mark.parametrize("operation", OPERATIONS)
@pytest.mark.parametrize("target", ["superuser", "full", "one right more", "partly higher"])
def test_an_account_beyond_the_operators_rights_is_neither_changed_nor_deleted(helpdesk, accounts, target, operation):
    user = accounts[target]
    before = stored(user)
    answer = change_or_delete(helpdesk, user, operation)
    assert (answer.status_code, answer.json()) == (403, HIGHER)
    assert stored(user) == before and not changes_recorded()


@pytest.mark.parametrize("operation", OPERATIONS)
@pytest.mark.parametrize("target", ["same", "lower", "none"])
def test_an_account_within_the_operators_rights_is_changed_and_deleted(helpdesk, accounts, target, operation):
    user = accounts[target]
    answer = change_or_delete(helpdesk, user, operation)
    assert answer.status_code == 200
    if operation == "deletion":
        assert answer.json() == "deleted" and not User.objects.filter(pk=user.pk).exists()
    else:
        assert CHANGES[operation][1](User.objects.get(pk=user.pk))


def test_the_help_desk_cannot_take_over_a_full_administrator(helpdesk, accounts, client):
    """The path of the escalation: a new password for the stronger account, then signing in as it."""
    chief = accounts["full"]
    assert put(helpdesk, chief, password="Taken-Over-Password-9").status_code == 403
    login = {"domain": chief.manager.name, "username": "chief", "password": "Taken-Over-Password-9"}
    assert client.post("/api/auth/login", login, content_type="application/json").status_code == 401


@pytest.mark.parametrize("superuser", [False, True])
@pytest.mark.parametrize(
    "change, status, message",
    [
        ({"comments": "mine"}, 200, None),
        ({"password": "My-Own-New-Password-5"}, 400, None),  # not without the current password
        ({"is_admin": True}, 200, None),
        ({"state": State.ACTIVE}, 200, None),
        ({"state": State.BLOCKED}, 403, OWN_BLOCK),
        ({"state": State.INACTIVE}, 403, OWN_BLOCK),
        ({"is_admin": False}, 403, OWN_ADMIN),
        ({"is_admin": False, "state": State.BLOCKED}, 403, OWN_BLOCK),
    ],
)
def test_an_operator_changes_itself_but_does_not_lock_itself_out(make_client, superuser, change, status, message):
    client = make_client(*HELP_DESK, superuser=superuser, name="self")
    me = client.operator
    before = snapshot(me)
    answer = put(client, me, **change)
    assert answer.status_code == status
    if message:
        assert answer.json() == message
        assert snapshot(me) == before and not changes_recorded()
    else:
        assert User.objects.get(pk=me.pk).is_admin and User.objects.get(pk=me.pk).state == State.ACTIVE
