"""Grants within one's own rights: an operator gives only roles whose codes are all its own."""

import json

import pytest

from orbalt.models import AuditEvent, UserPermission
from tolvan.models import User

P = UserPermission
# An operator who manages roles: view rights, user management and role management, nothing more.
MANAGER = (P.AUTHENTICATOR_VIEW, P.AUTHENTICATOR_USER_MANAGE, P.USER_ROLES_MANAGE)
BEYOND = "You cannot give rights that you do not hold yourself: %s."
BEYOND_RU = "Нельзя выдать права, которых у вас самих нет: %s."


@pytest.fixture
def roles(make_role):
    return {
        "Viewer": make_role(P.AUTHENTICATOR_VIEW, name="Viewer"),
        "Desk": make_role(P.AUTHENTICATOR_VIEW, P.AUTHENTICATOR_USER_MANAGE, name="Desk"),
        "Role manager": make_role(*MANAGER, name="Role manager"),
        "Pools": make_role(P.DEPLOYED_SERVICE_VIEW, name="Pools"),
        "Full administration": make_role(*P, name="Full administration"),
    }


@pytest.fixture
def operators(make_client, make_user, roles):
    manager = make_user("manager", is_admin=True, roles=[roles["Role manager"]])
    return {
        "manager": make_client(user=manager),
        "superuser": make_client(superuser=True, name="root"),
    }


def users_url(domain):
    return "/api/webui/authenticatiors/%s/users/" % domain.uuid


def user_url(user):
    return "%s%s/" % (users_url(user.manager), user.uuid)


def role_names(user):
    return sorted(User.objects.get(pk=user.pk).roles.values_list("name", flat=True))


def changes_recorded():
    return AuditEvent.objects.exclude(action=AuditEvent.REFUSED_ACTION).exists()


def send(client, kind, target, roles, domain, **headers):
    """A creation of a new user, or a change of `target` (the operator itself for a self-change)."""
    if kind == "creation":
        body = {"name": "newcomer", "roles": roles}
        return client.post(users_url(domain), json.dumps(body), content_type="application/json", **headers)
    body = {"name": target.name, "is_admin": target.is_admin, "roles": roles}
    return client.put(user_url(target), json.dumps(body), content_type="application/json", **headers)


# What "Full administration" holds beyond the manager's codes, as the refusal names them.
FULL_BEYOND = "authenticator_group_manage, deployed_service_view, provider_view"
BEYOND_CASES = [
    # who, what, roles the target holds before, roles given, codes beyond the operator's
    ("manager", "creation", None, ["Full administration"], FULL_BEYOND),
    ("manager", "creation", None, ["Viewer", "Pools"], "deployed_service_view"),
    ("manager", "change", ["Viewer"], ["Viewer", "Full administration"], FULL_BEYOND),
    ("manager", "change", [], ["Pools"], "deployed_service_view"),
    ("manager", "self-change", ["Role manager"], ["Role manager", "Full administration"], FULL_BEYOND),
    ("manager", "self-change", ["Role manager"], ["Pools", "Role manager"], "deployed_service_view"),
]
WITHIN_CASES = [
    ("manager", "creation", None, ["Viewer", "Desk"]),
    ("manager", "creation", None, ["Role manager"]),
    ("manager", "change", ["Viewer"], ["Desk", "Viewer"]),
    ("manager", "change", ["Desk"], []),
    ("manager", "self-change", ["Role manager"], ["Role manager", "Viewer"]),
    ("superuser", "creation", None, ["Full administration"]),
    ("superuser", "change", ["Viewer"], ["Full administration", "Pools"]),
    ("superuser", "self-change", [], ["Full administration"]),
]


def target_of(kind, operators, who, held, roles, make_user):
    if kind == "creation":
        return None
    if kind == "self-change":
        target = operators[who].operator
    else:
        target = make_user("target", is_admin=True)
    target.roles.set([roles[name] for name in held])
    return target


@pytest.mark.parametrize("who, kind, held, given, beyond", BEYOND_CASES)
def test_roles_beyond_the_operators_codes_are_refused_and_nothing_changes(
    operators, roles, make_user, domain, who, kind, held, given, beyond
):
    target = target_of(kind, operators, who, held, roles, make_user)
    before = role_names(target) if target else None
    answer = send(operators[who], kind, target, given, domain)
    assert answer.status_code == 403
    assert answer.json() == BEYOND % beyond
    assert not changes_recorded()
    if target is None:
        assert not User.objects.filter(name="newcomer").exists()
    else:
        assert role_names(target) == before


@pytest.mark.parametrize("who, kind, held, given", WITHIN_CASES)
def test_roles_within_the_operators_codes_are_given(operators, roles, make_user, domain, who, kind, held, given):
    target = target_of(kind, operators, who, held, roles, make_user)
    answer = send(operators[who], kind, target, given, domain)
    assert answer.status_code == (201 if kind == "creation" else 200), answer.content
    user = User.objects.get(name="newcomer") if target is None else target
    assert role_names(user) == sorted(given)


def test_the_escalation_of_the_issue_leaves_the_manager_with_its_own_codes(operators, roles, domain):
    """A roles manager gives itself everything, then asks who it is: still its three codes."""
    manager = operators["manager"]
    assert (
        send(manager, "self-change", manager.operator, ["Role manager", "Full administration"], domain).status_code
        == 403
    )
    assert sorted(manager.get("/api/auth/me").json()["permissions"]) == sorted(str(code) for code in MANAGER)


def test_a_role_held_already_may_stay_though_another_operator_gave_it(operators, roles, make_user, domain):
    """Only what is added counts: a change that keeps a role and adds one within the operator's
    codes passes, even when the kept role came from a superuser."""
    target = make_user("target", is_admin=True, roles=[roles["Viewer"]])
    answer = send(operators["manager"], "change", target, ["Viewer", "Desk"], domain)
    assert answer.status_code == 200
    assert role_names(target) == ["Desk", "Viewer"]


def test_the_refusal_is_translated(operators, domain):
    answer = send(operators["manager"], "creation", None, ["Pools"], domain, HTTP_ACCEPT_LANGUAGE="ru")
    assert (answer.status_code, answer.json()) == (403, BEYOND_RU % "deployed_service_view")


@pytest.mark.parametrize("roles_value", ["Full administration", {"name": "Full administration"}, [None, 5]])
def test_roles_that_are_not_a_list_of_names_are_the_serializers_400(operators, roles, domain, roles_value):
    answer = send(operators["manager"], "creation", None, roles_value, domain)
    assert answer.status_code == 400 and not User.objects.filter(name="newcomer").exists()


def test_an_unknown_role_beside_one_beyond_is_still_refused(operators, roles, domain):
    answer = send(operators["manager"], "creation", None, ["Nobody", "Pools"], domain)
    assert answer.status_code == 403
