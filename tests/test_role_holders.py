"""Roles of higher operators: a roles manager changes or deletes no role that an operator with more
rights than its own holds, as it may not change that operator itself."""

import pytest

from orbalt.models import UserPermission
from tolvan.models import Role

P = UserPermission
MANAGER = (P.AUTHENTICATOR_VIEW, P.AUTHENTICATOR_USER_MANAGE, P.USER_ROLES_MANAGE)
REFUSED = "You cannot change or delete a role held by an operator with more rights than yours."


# who holds the shared role beside it, and whether the manager may then change or delete the role
HOLDERS = {
    "nobody": (None, True),
    "a user within the manager's rights": ("within", True),
    "a superuser": ("superuser", False),
    "an operator with a code beyond the manager's": ("beyond", False),
    "the manager itself": ("manager", True),
}


@pytest.fixture
def setting(make_client, make_user, make_role):
    """A roles manager, and a role of its own codes held by whom `holder` says."""

    def make(holder):
        manager = make_client(*MANAGER, name="manager")
        shared = make_role(P.AUTHENTICATOR_VIEW, name="shared")
        if holder == "within":
            make_user(roles=[shared, make_role(P.AUTHENTICATOR_USER_MANAGE)], is_admin=True)
        elif holder == "superuser":
            make_user(roles=[shared], is_admin=True, is_superuser=True)
        elif holder == "beyond":
            make_user(roles=[shared, make_role(P.PROVIDER_VIEW)], is_admin=True)
        elif holder == "manager":
            manager.operator.roles.add(shared)
        return manager, shared

    return make


@pytest.mark.parametrize("holder, allowed", HOLDERS.values(), ids=HOLDERS.keys())
@pytest.mark.parametrize("method", ["put", "delete"])
def test_a_role_of_a_higher_operator_is_not_changed_nor_deleted(setting, holder, allowed, method):
    manager, shared = setting(holder)
    url = "/api/webui/roles/%d/" % shared.pk
    if method == "put":
        answer = manager.put(url, {"name": "shared", "permissions": []}, format="json")
    else:
        answer = manager.delete(url)
    expected = {"put": 200, "delete": 204}[method] if allowed else 403
    assert answer.status_code == expected, answer.content
    if not allowed:
        assert answer.json() == {"detail": REFUSED}
        assert Role.objects.get(pk=shared.pk).permissions == [str(P.AUTHENTICATOR_VIEW)], "nothing changed"


def test_a_superuser_changes_any_role(admin_client, make_user, make_role):
    shared = make_role(P.AUTHENTICATOR_VIEW)
    make_user(roles=[shared], is_superuser=True)
    assert admin_client.delete("/api/webui/roles/%d/" % shared.pk).status_code == 204


def test_the_holders_rights_cost_three_queries_whatever_their_number(setting, make_user, django_assert_max_num_queries):
    manager, shared = setting(None)
    for _ in range(30):
        make_user(roles=[shared], is_admin=True)
    from orbalt.rights import role_holders_refusal

    # the holders, their roles, the manager's own codes and its scope (a request's operator comes
    # with the latter read already)
    with django_assert_max_num_queries(4):
        assert role_holders_refusal(manager.operator, shared) is None
