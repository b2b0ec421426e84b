"""Lock-outs an operator can lift: over the API (within the higher-rights rule), by setting the
user's password, and a successful sign-in forgets the failures of its own device."""

import json

import pytest
from django.core.management import call_command
from rest_framework.test import APIClient

from orbalt.api.device_cookie import COOKIE_NAME
from orbalt.models import AuditEvent, UserPermission

PASSWORD = "Victim-Knows-This-1"
MANAGE, VIEW, ROLES = (
    UserPermission.AUTHENTICATOR_USER_MANAGE,
    UserPermission.AUTHENTICATOR_VIEW,
    UserPermission.USER_ROLES_MANAGE,
)


@pytest.fixture
def victim(make_user, make_role):
    return make_user("victim", password=PASSWORD, is_admin=True, roles=[make_role(VIEW, MANAGE)])


def sign_in(address, password=PASSWORD, device=None):
    client = APIClient()
    if device is not None:
        client.cookies[COOKIE_NAME] = device
    body = {"domain": "Main", "username": "victim", "password": password}
    return client.post("/api/auth/login", body, format="json", REMOTE_ADDR=address)


def lock_out():
    """Strangers' wrong passwords from three addresses shut the account (its limit is three)."""
    assert [sign_in("10.7.0.%d" % n, "guess").status_code for n in (1, 2, 3)] == [401] * 3
    assert sign_in("10.7.1.1").status_code == 429


def lock_out_url(user):
    return "/api/webui/authenticatiors/%s/users/%s/lock-out/" % (user.manager.uuid, user.uuid)


@pytest.mark.parametrize(
    "operator_rights, superuser, status",
    [
        ((), True, 204),
        ((VIEW, MANAGE), False, 204),
        ((VIEW, MANAGE, ROLES), False, 204),
        ((VIEW,), False, 403),
        ((MANAGE,), False, 403),
    ],
    ids=["superuser", "same rights", "more rights", "view only", "fewer rights than the user"],
)
def test_an_operator_with_user_management_lifts_a_lock_out(
    small_account_limit, make_client, victim, operator_rights, superuser, status
):
    lock_out()
    admin = make_client(superuser=True)
    assert admin.get(lock_out_url(victim)).json() == {"failures": 3, "locked_out": True, "may_lift": True}
    operator = make_client(*operator_rights, superuser=superuser)
    if VIEW in operator_rights:
        assert operator.get(lock_out_url(victim)).json()["may_lift"] is (status == 204), "offered as allowed"
    assert operator.delete(lock_out_url(victim)).status_code == status
    assert sign_in("10.7.1.1").status_code == (200 if status == 204 else 429)
    lifted = AuditEvent.objects.filter(action=AuditEvent.LOCK_OUT_LIFTED_ACTION, object_id=victim.uuid)
    assert [entry.operator for entry in lifted] == ([operator.operator.name] if status == 204 else [])


@pytest.mark.parametrize(
    "target_superuser, target_rights",
    [(True, ()), (False, (VIEW, MANAGE, ROLES))],
    ids=["a superuser", "more rights"],
)
def test_the_higher_rights_rule_bounds_the_lifting(make_client, make_user, make_role, target_superuser, target_rights):
    target = make_user(is_admin=True, is_superuser=target_superuser, roles=[make_role(*target_rights)])
    help_desk = make_client(VIEW, MANAGE)
    assert help_desk.delete(lock_out_url(target)).status_code == 403
    assert help_desk.get(lock_out_url(target)).status_code == 200, "reading it is viewing the user"


def test_lifting_forgets_the_failures_from_every_address(make_client, victim):
    # Five failures from one address shut the account to that address.
    assert [sign_in("10.7.2.1", "guess").status_code for _ in range(5)] == [401] * 5
    assert sign_in("10.7.2.1").status_code == 429
    assert make_client(superuser=True).delete(lock_out_url(victim)).status_code == 204
    assert sign_in("10.7.2.1").status_code == 200


def set_by_an_operator(make_client, victim):
    body = {"name": "victim", "password": "Chosen-By-The-Desk-2"}
    answer = make_client(superuser=True).put(
        lock_out_url(victim)[: -len("lock-out/")], json.dumps(body), content_type="application/json"
    )
    assert answer.status_code == 200
    return "Chosen-By-The-Desk-2"


def set_by_the_command(make_client, victim, monkeypatch):
    monkeypatch.setenv("BROKER_PASSWORD", "Chosen-On-The-Host-3")
    call_command("set_password", "Main", "victim")
    return "Chosen-On-The-Host-3"


@pytest.mark.parametrize("set_password", [set_by_an_operator, set_by_the_command], ids=["over the API", "command"])
def test_a_password_set_for_the_user_lifts_its_lock_out(
    small_account_limit, make_client, victim, monkeypatch, set_password
):
    lock_out()
    if set_password is set_by_the_command:
        new = set_password(make_client, victim, monkeypatch)
    else:
        new = set_password(make_client, victim)
    assert sign_in("10.7.1.1", new).status_code == 200


@pytest.mark.parametrize("with_device", [False, True], ids=["from an address", "from a device"])
def test_a_successful_sign_in_forgets_the_failures_of_its_device(victim, with_device):
    device = sign_in("10.7.3.9").cookies[COOKIE_NAME].value if with_device else None
    typos = [sign_in("10.7.3.1", "typo", device).status_code for _ in range(4)]
    assert typos == [401] * 4 and sign_in("10.7.3.1", device=device).status_code == 200
    # Five more are allowed again: the four before the success are forgotten.
    assert [sign_in("10.7.3.1", "typo", device).status_code for _ in range(6)] == [401] * 5 + [429]
