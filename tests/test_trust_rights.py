"""An operator cannot reach rights it does not hold through another account, nor lock itself out."""

import json

import pytest

from orbalt.models import AuditEvent, UserPermission
from tolvan.core.util.State import State
from tolvan.models import User

P = UserPermission
HELP_DESK = (P.AUTHENTICATOR_VIEW, P.DEPLOYED_SERVICE_VIEW, P.PROVIDER_VIEW, P.AUTHENTICATOR_USER_MANAGE)
HIGHER = "Only an administrator user can edit/delete other administrator user"
HIGHER_RU = "Только администратор может изменять или удалять другого администратора"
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
    """Administrators with more, the same and fewer rights than the help desk."""
    full = make_role(*P, name="Full administration")
    same = make_role(*HELP_DESK, name="Help desk")
    viewer = make_role(P.AUTHENTICATOR_VIEW, name="Viewer")
    return {
        "full": make_user("chief", password="Chief-Secret-77", is_admin=True, roles=[full]),
        "partly higher": make_user("mixed", is_admin=True, roles=[viewer, make_role(P.USER_ROLES_MANAGE)]),
        "same": make_user("peer", is_admin=True, roles=[same]),
        "lower": make_user("viewer", is_admin=True, roles=[viewer]),
        "none": make_user("plain"),
    }


@pytest.mark.parametrize(
    "target, allowed",
    [("full", False), ("partly higher", False), ("same", True), ("lower", True), ("none", True)],
)
def test_changes_and_deletions_only_of_accounts_within_the_operators_rights(helpdesk, accounts, target, allowed):
    user = accounts[target]
    before = snapshot(user)
    changes = [
        {"password": "Taken-Over-Password-9"},
        {"is_admin": False},
        {"state": State.BLOCKED},
        {"comments": "touched"},
    ]
    answers = [put(helpdesk, user, **change) for change in changes]
    if not allowed:
        assert [answer.status_code for answer in answers] == [403] * 4
        assert {answer.json() for answer in answers} == {HIGHER}
        assert snapshot(user) == before and not changes_recorded()
        refused = helpdesk.delete(user_url(user))
        assert (refused.status_code, refused.json()) == (403, HIGHER)
        assert User.objects.filter(pk=user.pk).exists() and not changes_recorded()
    else:
        assert [answer.status_code for answer in answers] == [200] * 4
        assert snapshot(user)[1:4] == (State.BLOCKED, False, "touched")
        assert helpdesk.delete(user_url(user)).status_code == 200
        assert not User.objects.filter(pk=user.pk).exists()


def test_the_help_desk_cannot_take_over_a_full_administrator(helpdesk, accounts, client):
    """The path of the escalation: a new password for the stronger account, then signing in as it."""
    chief = accounts["full"]
    assert put(helpdesk, chief, password="Taken-Over-Password-9").status_code == 403
    login = {"domain": chief.manager.name, "username": "chief", "password": "Taken-Over-Password-9"}
    assert client.post("/api/auth/login", login, content_type="application/json").status_code == 401


def test_the_refusal_follows_the_active_language(helpdesk, accounts):
    answer = put(helpdesk, accounts["full"], headers={"HTTP_ACCEPT_LANGUAGE": "ru"}, comments="x")
    assert (answer.status_code, answer.json()) == (403, HIGHER_RU)


@pytest.mark.parametrize("superuser", [False, True])
@pytest.mark.parametrize(
    "change, status, message",
    [
        ({"comments": "mine"}, 200, None),
        ({"password": "My-Own-New-Password-5"}, 200, None),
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


@pytest.mark.parametrize(
    "change, russian",
    [
        ({"state": State.BLOCKED}, "Нельзя заблокировать собственную учётную запись."),
        ({"is_admin": False}, "Нельзя снять с себя права администратора."),
    ],
)
def test_own_account_refusals_are_translated(make_client, change, russian):
    client = make_client(*HELP_DESK, name="self")
    answer = put(client, client.operator, headers={"HTTP_ACCEPT_LANGUAGE": "ru"}, **change)
    assert (answer.status_code, answer.json()) == (403, russian)
