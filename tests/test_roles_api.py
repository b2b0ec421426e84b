"""Roles over the API: the listing, creation, change and deletion, within the operator's rights."""

import pytest
from racing import race, released_together

from orbalt.models import AuditEvent, AuthToken, UserPermission
from orbalt.rest.handlers import CREATE_ACTION, DELETE_ACTION, UPDATE_ACTION
from tolvan.models import Role, User

P = UserPermission
ROLES = "/api/webui/roles/"
MANAGER = (P.AUTHENTICATOR_VIEW, P.AUTHENTICATOR_USER_MANAGE, P.USER_ROLES_MANAGE)
ROLE_BEYOND = "You cannot change or delete a role holding rights that you do not hold: %s."
GRANT_BEYOND = "You cannot give rights that you do not hold yourself: %s."


def role_url(role):
    return "%s%d/" % (ROLES, role.pk)


@pytest.fixture
def manager(make_client):
    """A non-superuser with the roles right: view, user management and role management."""
    return make_client(*MANAGER, name="manager")


def test_the_listing_is_paged_by_name_with_codes_and_holders(admin_client, make_role, make_user):
    viewer = make_role(P.AUTHENTICATOR_VIEW, P.PROVIDER_VIEW, name="viewer")
    make_role(name="Auditors")
    make_user(roles=[viewer])
    make_user(roles=[viewer])
    page = admin_client.get(ROLES, {"search": "VIEW"}).json()
    assert page == {
        "count": 1,
        "next": None,
        "previous": None,
        "results": [
            {
                "id": viewer.pk,
                "name": "viewer",
                "permissions": ["authenticator_view", "provider_view"],
                "users_count": 2,
            }
        ],
    }
    names = [entry["name"] for entry in admin_client.get(ROLES).json()["results"]]
    assert names == sorted(names) and "Auditors" in names
    second = admin_client.get(ROLES, {"limit": 1, "offset": 1}).json()
    assert len(second["results"]) == 1 and second["previous"] is not None


def test_the_listing_costs_the_same_queries_whatever_its_length(
    admin_client, make_role, make_user, django_assert_num_queries
):
    def listing_queries():
        from django.db import connection
        from django.test.utils import CaptureQueriesContext

        with CaptureQueriesContext(connection) as queries:
            assert admin_client.get(ROLES).status_code == 200
        return len(queries)

    make_role(name="one")
    few = listing_queries()
    for number in range(20):
        make_user(roles=[make_role(P.AUTHENTICATOR_VIEW, name="role %d" % number)])
    with django_assert_num_queries(few):
        assert len(admin_client.get(ROLES).json()["results"]) > 20


def test_creation_change_and_deletion_answer_the_entry_and_are_audited(admin_client, make_user):
    created = admin_client.post(
        ROLES, {"name": "Desk", "permissions": ["provider_view", "authenticator_view", "provider_view"]}, format="json"
    )
    assert created.status_code == 201
    role = Role.objects.get(name="Desk")
    assert created.json() == {
        "id": role.pk,
        "name": "Desk",
        "permissions": ["authenticator_view", "provider_view"],
        "users_count": 0,
    }
    holder = make_user(roles=[role])
    changed = admin_client.put(role_url(role), {"name": "Help desk"}, format="json")
    assert changed.status_code == 200
    assert changed.json() == {**created.json(), "name": "Help desk", "users_count": 1}, "codes left out stay"
    assert admin_client.get(role_url(role)).json() == changed.json()
    assert admin_client.delete(role_url(role)).status_code == 204
    assert not Role.objects.exists()
    assert list(holder.roles.all()) == [] and User.objects.filter(pk=holder.pk).exists()
    events = AuditEvent.objects.filter(object_class="Role").order_by("id")
    operator = admin_client.operator
    assert [(e.action, e.object_id, e.object_name, e.operator) for e in events] == [
        (CREATE_ACTION, str(role.pk), "Desk", operator.name),
        (UPDATE_ACTION, str(role.pk), "Help desk", operator.name),
        (DELETE_ACTION, str(role.pk), "Help desk", operator.name),
    ]


def test_deleting_a_role_takes_its_codes_from_its_holders(admin_client, make_role, make_client):
    role = make_role(P.AUTHENTICATOR_VIEW, P.PROVIDER_VIEW)
    holder = make_client(user=None, is_admin=True)
    holder.operator.roles.add(role)
    assert holder.get("/api/webui/providers/").status_code == 200
    assert admin_client.delete(role_url(role)).status_code == 204
    assert holder.get("/api/webui/providers/").status_code == 403


@pytest.mark.parametrize(
    "body, field, message",
    [
        ({"name": "New", "permissions": ["launch_rockets"]}, "permissions", "Unknown permission code 'launch_rockets'"),
        ({"name": "", "permissions": []}, "name", "This field may not be blank."),
        ({"name": "   ", "permissions": []}, "name", "This field may not be blank."),
        ({"permissions": []}, "name", "This field is required."),
        ({"name": "Viewer", "permissions": []}, "name", "A role named 'Viewer' exists already."),
        ({"name": "x" * 129}, "name", "Ensure this field has no more than 128 characters."),
        (
            {"name": "New", "permissions": "authenticator_view"},
            "permissions",
            'Expected a list of items but got type "str".',
        ),
    ],
)
def test_bad_roles_are_400_with_the_fields_message(admin_client, make_role, body, field, message):
    make_role(P.AUTHENTICATOR_VIEW, name="Viewer")
    other = make_role(name="Other")
    before = sorted(Role.objects.values_list("name", "permissions"))
    for answer in (
        admin_client.post(ROLES, body, format="json"),
        admin_client.put(role_url(other), body, format="json"),
    ):
        assert answer.status_code == 400
        errors = answer.json()
        assert list(errors) == [field] and errors[field][0].startswith(message)
    assert sorted(Role.objects.values_list("name", "permissions")) == before
    assert not AuditEvent.objects.filter(object_class="Role").exists()


def test_a_role_keeps_its_own_name_on_a_change(admin_client, make_role):
    role = make_role(name="Viewer")
    assert (
        admin_client.put(
            role_url(role), {"name": "Viewer", "permissions": ["provider_view"]}, format="json"
        ).status_code
        == 200
    )


def test_messages_follow_the_language(admin_client, manager, make_role):
    make_role(name="Viewer")
    answer = admin_client.post(ROLES, {"name": "Viewer"}, format="json", HTTP_ACCEPT_LANGUAGE="ru")
    assert answer.json() == {"name": ["Роль с именем 'Viewer' уже существует."]}
    refused = manager.post(
        ROLES, {"name": "x", "permissions": ["provider_view"]}, format="json", HTTP_ACCEPT_LANGUAGE="ru"
    )
    assert refused.json() == {"detail": "Нельзя выдать права, которых у вас самих нет: provider_view."}


# (operation, codes of the role before, codes sent, the manager's answer: a status or the refusal)
MANAGER_CASES = [
    ("create", None, ["authenticator_view", "user_roles_manage"], 201),
    ("create", None, [], 201),
    ("create", None, ["authenticator_view", "provider_view"], GRANT_BEYOND % "provider_view"),
    ("change", ["authenticator_view"], ["authenticator_view", "authenticator_user_manage"], 200),
    ("change", ["authenticator_view"], ["provider_view"], GRANT_BEYOND % "provider_view"),
    ("change", ["authenticator_view", "provider_view"], ["authenticator_view"], ROLE_BEYOND % "provider_view"),
    ("delete", ["authenticator_user_manage"], None, 204),
    ("delete", ["deployed_service_view", "provider_view"], None, ROLE_BEYOND % "deployed_service_view, provider_view"),
]
SUPERUSER_STATUS = {"create": 201, "change": 200, "delete": 204}


@pytest.mark.parametrize("operation, before, sent, answered", MANAGER_CASES)
@pytest.mark.parametrize("who", ["manager", "superuser"])
def test_a_non_superuser_manages_only_roles_within_its_own_codes(
    manager, admin_client, make_role, who, operation, before, sent, answered
):
    client = manager if who == "manager" else admin_client
    expected = answered if who == "manager" else SUPERUSER_STATUS[operation]
    role = make_role(*before, name="Target") if before is not None else None
    state = sorted(Role.objects.values_list("name", "permissions"))
    if operation == "create":
        answer = client.post(ROLES, {"name": "New", "permissions": sent}, format="json")
    elif operation == "change":
        answer = client.put(role_url(role), {"name": "Changed", "permissions": sent}, format="json")
    else:
        answer = client.delete(role_url(role))
    if isinstance(expected, str):
        assert (answer.status_code, answer.json()) == (403, {"detail": expected})
        assert sorted(Role.objects.values_list("name", "permissions")) == state
        assert not AuditEvent.objects.filter(object_class="Role").exists()
    else:
        assert answer.status_code == expected, answer.content
        assert AuditEvent.objects.filter(object_class="Role").count() == 1


def test_the_permission_codes_with_their_meaning(admin_client, make_client):
    english = admin_client.get(ROLES + "permissions/").json()
    assert [entry["code"] for entry in english] == [str(code) for code in P]
    assert english[0] == {
        "code": "authenticator_view",
        "description": "View the authentication domains, their groups and users",
    }
    russian = admin_client.get(ROLES + "permissions/", HTTP_ACCEPT_LANGUAGE="ru").json()
    assert russian[4] == {"code": "deployed_service_view", "description": "Просмотр пулов рабочих мест"}
    assert make_client(P.PROVIDER_VIEW).get(ROLES + "permissions/").status_code == 403


def test_an_unknown_role_is_404(admin_client):
    assert admin_client.get(ROLES + "999999/").status_code == 404
    assert admin_client.put(ROLES + "999999/", {"name": "x"}, format="json").status_code == 404
    assert admin_client.delete(ROLES + "999999/").status_code == 404


@race
def test_racing_changes_of_roles_are_answered_and_stored_once(make_user, make_role):
    key = AuthToken.issue(make_user("racer", is_admin=True, is_superuser=True))
    for round_number in range(4):
        name = "Raced %d" % round_number
        answers = released_together(key, [("post", ROLES, {"name": name})] * 8)
        assert sorted(status for status, _ in answers).count(201) == 1
        assert {status for status, _ in answers} == {201, 400}
        assert all(
            body == {"name": ["A role named %r exists already." % name]} for status, body in answers if status == 400
        )
        assert Role.objects.filter(name=name).count() == 1
        role = make_role(name="Doomed %d" % round_number)
        others = [make_role(name="Other %d %d" % (round_number, number)) for number in range(4)]
        calls = [("delete", role_url(role), None)] + [
            ("put", role_url(other), {"name": "Renamed %d" % round_number}) for other in others
        ]
        statuses = [status for status, _ in released_together(key, calls)]
        assert statuses[0] == 204 and sorted(statuses[1:]).count(200) == 1 and set(statuses[1:]) <= {200, 400}
        assert Role.objects.filter(name="Renamed %d" % round_number).count() == 1
    assert (
        AuditEvent.objects.filter(object_class="Role", action=CREATE_ACTION).count()
        == Role.objects.filter(name__startswith="Raced").count()
    )


@pytest.mark.parametrize("path", [ROLES, ROLES + "1/"])
def test_options_describe_the_role_form_only_to_who_may_change_roles(make_client, make_role, path):
    make_role(name="one")
    viewer = make_client(P.AUTHENTICATOR_VIEW)
    assert "actions" not in viewer.options(path).json()
    actions = make_client(P.USER_ROLES_MANAGE).options(path).json()["actions"]
    method = "POST" if path == ROLES else "PUT"
    assert set(actions[method]) == {"id", "name", "permissions", "users_count"}
