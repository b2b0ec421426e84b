"""The user kinds and the user form, with the fields the operator may not set left out."""

import pytest

from orbalt.api.webui.views.varnel import AuthUserManagers
from orbalt.models import UserPermission

P = UserPermission
ALL_FIELDS = ["name", "real_name", "comments", "state", "password", "is_admin", "roles", "groups"]


def users_url(domain_uuid, rest=""):
    return "/api/webui/authenticatiors/%s/users/%s" % (domain_uuid, rest)


def field_names(description):
    return [entry["name"] for entry in description]


@pytest.mark.parametrize("rest", ["types", "types/"])
def test_types_are_always_empty_for_any_domain(admin_client, domain, rest):
    for domain_uuid in (domain.uuid, "no-such-domain"):
        response = admin_client.get(users_url(domain_uuid, rest))
        assert response.status_code == 200
        assert response.json() == []


def test_get_types_takes_the_request_and_the_domain_only(rf, make_user):
    view = AuthUserManagers()
    request = rf.get("/")
    request.user = make_user(is_superuser=True)
    assert view.get_types(request, "d").data == []
    assert view.get_types(request, auth_uuid="d").data == []
    with pytest.raises(TypeError):
        view.get_types(request, "d", uuid="u")
    with pytest.raises(TypeError):
        view.get_types(request)


@pytest.mark.parametrize(
    "superuser, permissions, expected",
    [
        (True, (), ALL_FIELDS),
        (False, (P.AUTHENTICATOR_USER_MANAGE, P.USER_ROLES_MANAGE), [f for f in ALL_FIELDS if f != "is_admin"]),
        (False, (P.AUTHENTICATOR_USER_MANAGE,), [f for f in ALL_FIELDS if f not in ("is_admin", "roles")]),
    ],
)
def test_form_leaves_out_what_the_operator_may_not_grant(make_client, domain, superuser, permissions, expected):
    operator = make_client(*permissions, superuser=superuser)
    response = operator.get(users_url(domain.uuid.upper(), "gui"))
    assert response.status_code == 200
    assert field_names(response.json()) == expected


def test_form_offers_the_roles_and_the_domains_groups(admin_client, domain, make_domain, make_group, make_role):
    make_role(name="helpdesk")
    staff = make_group("staff")
    make_group("foreign", manager=make_domain())
    fields = {entry["name"]: entry for entry in admin_client.get(users_url(domain.uuid, "gui")).json()}
    assert fields["roles"]["choices"] == [{"id": "helpdesk", "text": "helpdesk"}]
    assert fields["groups"]["choices"] == [{"id": staff.uuid, "text": "staff"}]


def test_form_of_an_unknown_domain_is_404(admin_client, db):
    assert admin_client.get(users_url("no-such-domain", "gui")).status_code == 404


@pytest.mark.parametrize(
    "flags, expected",
    [
        ({}, ALL_FIELDS),
        ({"manage_superadmins": True, "manage_roles": True}, ALL_FIELDS),
        ({"manage_superadmins": False}, [f for f in ALL_FIELDS if f != "is_admin"]),
        ({"manage_roles": 0}, [f for f in ALL_FIELDS if f != "roles"]),
        ({"manage_superadmins": None, "manage_roles": "", "group_type": "meta"}, ALL_FIELDS[:5] + ["groups"]),
    ],
)
def test_gui_params_remove_fields_only_for_false_flags(domain, flags, expected):
    description = AuthUserManagers().get_gui_params(auth_uuid=domain.uuid.upper(), **flags)
    assert field_names(description) == expected


def test_gui_params_take_keywords_only(domain):
    with pytest.raises(TypeError):
        AuthUserManagers().get_gui_params(domain.uuid)


def user_form(client, domain, **query):
    response = client.get(users_url(domain.uuid, "gui"), query)
    assert response.status_code == 200, response.content
    return {entry["name"]: entry for entry in response.json()}


def without_choices(entry):
    return {key: value for key, value in entry.items() if key not in ("choices", "search")}


@pytest.mark.parametrize("groups", [3, 30])
def test_searched_form_sends_the_roles_but_no_group_list(
    admin_client, domain, make_group, make_role, django_assert_num_queries, groups
):
    make_role(name="helpdesk")
    for number in range(groups):
        make_group("group %02d" % number)
    whole = user_form(admin_client, domain)
    assert len(whole["groups"]["choices"]) == groups
    # sign-in, the domain, the roles; the groups are not read
    with django_assert_num_queries(3):
        searched = user_form(admin_client, domain, choices="search")
    assert list(searched) == list(whole)
    assert {name: searched[name] for name in whole if name != "groups"} == {
        name: whole[name] for name in whole if name != "groups"
    }
    assert searched["roles"]["choices"] == [{"id": "helpdesk", "text": "helpdesk"}]
    assert without_choices(searched["groups"]) == without_choices(whole["groups"])
    assert searched["groups"]["choices"] == []
    assert searched["groups"]["search"] == {
        "url": "/api/webui/authenticatiors/%s/groups/" % domain.uuid,
        "type": "group",
    }
    assert "search" not in whole["groups"]


@pytest.mark.parametrize("held", [1, 12])
def test_searched_form_of_a_user_names_the_users_groups(
    admin_client, domain, make_user, make_group, django_assert_num_queries, held
):
    groups = [make_group("group %02d" % number) for number in range(held + 5)]
    user = make_user()
    for group in groups[:held]:
        group.users.add(user)
    # sign-in, the domain, the roles, the user, the user's groups
    with django_assert_num_queries(5):
        fields = user_form(admin_client, domain, choices="search", record=user.uuid.upper())
    assert fields["groups"]["choices"] == [{"id": group.uuid, "text": group.name} for group in groups[:held]]


@pytest.mark.parametrize(
    "query, status",
    [
        ({"choices": "some"}, 400),
        ({"choices": ""}, 200),
        ({"choices": "search", "record": "no-such-user"}, 404),
        ({"choices": "search", "record": "foreign"}, 404),
        ({"choices": "all", "record": "no-such-user"}, 200),
    ],
)
def test_searched_form_refuses_a_wrong_query(admin_client, domain, make_domain, make_user, query, status):
    foreign = make_user(manager=make_domain())
    if query.get("record") == "foreign":
        query = {**query, "record": foreign.uuid}
    response = admin_client.get(users_url(domain.uuid, "gui"), query)
    assert response.status_code == status
    if status == 400:
        assert list(response.json()) == ["choices"]
