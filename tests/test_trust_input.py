"""Hostile or careless bodies get a 4xx with a message and change nothing."""

import json

import pytest
from django.db import connection
from django.test.utils import CaptureQueriesContext

from orbalt.models import AuditEvent, UserPermission
from tolvan.models import Group, User

P = UserPermission
LOGIN = "/api/auth/login"


def groups_url(domain, rest=""):
    return "/api/webui/authenticatiors/%s/groups/%s" % (domain.uuid, rest)


def users_url(domain, rest=""):
    return "/api/webui/authenticatiors/%s/users/%s" % (domain.uuid, rest)


def send_text(client, method, url, text):
    return getattr(client, method)(url, data=text, content_type="application/json")


def send(client, method, url, payload):
    return send_text(client, method, url, json.dumps(payload))


def stored_state():
    """Everything a request could have changed."""
    users = list(User.objects.order_by("pk").values_list("name", "comments", "password", "state", "is_admin"))
    groups = list(Group.objects.order_by("pk").values_list("name", "comments", "is_meta"))
    members = list(Group.groups.through.objects.order_by("pk").values_list("from_group", "to_group"))
    return users, groups, members, AuditEvent.objects.count()


@pytest.fixture
def records(make_user, make_group, make_role):
    make_role(name="helpdesk")
    plain = make_group("plain")
    meta = make_group("meta", is_meta=True, members=[plain])
    return {"user": make_user("kept", password="Kept-Password-12"), "plain": plain, "meta": meta}


@pytest.fixture
def routes(domain, records):
    """Every route that takes a body: (method, url, a valid body to spoil)."""
    return {
        "create group": ("post", groups_url(domain), {"name": "g", "type": "meta"}),
        "change group": ("put", groups_url(domain, records["meta"].uuid + "/"), {"name": "meta", "type": "meta"}),
        "create user": ("post", users_url(domain), {"name": "u"}),
        "change user": ("put", users_url(domain, records["user"].uuid + "/"), {"name": "kept"}),
        "sign-in": ("post", LOGIN, {"domain": domain.name, "username": "kept", "password": "Kept-Password-12"}),
    }


def nested(levels):
    """An empty list inside lists, `levels` deep."""
    return json.loads("[" * levels + "]" * levels)


def assert_refused(response, status=400):
    assert response.status_code == status, response.content
    assert response.json(), "the answer carries a message"


# ---- invalid text and deep nesting -----------------------------------------------------------


@pytest.mark.parametrize("route", ["create group", "change group", "create user", "change user", "sign-in"])
@pytest.mark.parametrize(
    "spoil",
    [
        pytest.param(lambda body: '{"name":' + "[" * 100_000, id="100000 open brackets"),
        pytest.param(lambda body: json.dumps(dict(body, comments=nested(32))), id="33 levels"),
        pytest.param(lambda body: json.dumps(body).encode()[:-1] + b'\xff"}', id="not UTF-8"),
    ],
)
def test_deeply_nested_or_undecodable_bodies_are_400_everywhere(admin_client, routes, route, spoil):
    method, url, body = routes[route]
    before = stored_state()
    assert_refused(send_text(admin_client, method, url, spoil(body)))
    assert stored_state() == before


def test_nesting_within_the_bound_is_read(admin_client, routes, settings):
    method, url, body = routes["create user"]
    answer = send(admin_client, method, url, dict(body, comments=nested(settings.BROKER_MAX_JSON_DEPTH - 1)))
    assert answer.status_code == 400 and list(answer.json()) == ["comments"], "the serializer, not the parser"


@pytest.mark.parametrize("field", ["domain", "username", "password"])
@pytest.mark.parametrize("text", ["\ud800", "a\udfffb", "x\x00"])
def test_sign_in_with_invalid_text_is_400(routes, client, field, text):
    method, url, body = routes["sign-in"]
    answer = send(client, method, url, dict(body, **{field: text}))
    assert_refused(answer)
    assert field in answer.json()


@pytest.mark.parametrize("element", ["\x00", "a\x00", "\ud800", 5, None, ["x"]])
@pytest.mark.parametrize(
    "route, field",
    [
        ("create group", "groups"),
        ("change group", "groups"),
        ("create user", "groups"),
        ("change user", "groups"),
        ("create user", "roles"),
        ("change user", "roles"),
    ],
)
def test_a_bad_element_of_a_list_of_names_is_400(admin_client, routes, records, route, field, element):
    method, url, body = routes[route]
    names = [records["plain"].uuid if field == "groups" else "helpdesk", element]
    before = stored_state()
    answer = send(admin_client, method, url, dict(body, **{field: names}))
    assert_refused(answer)
    assert stored_state() == before


# ---- lists and body size ---------------------------------------------------------------------


@pytest.mark.parametrize(
    "route, field", [("create group", "groups"), ("change group", "groups"), ("create user", "groups")]
)
def test_groups_given_as_an_object_are_400(admin_client, routes, records, route, field):
    method, url, body = routes[route]
    before = stored_state()
    answer = send(admin_client, method, url, dict(body, **{field: {records["plain"].uuid: 1}}))
    assert_refused(answer)
    assert stored_state() == before


@pytest.fixture
def many_groups(make_group):
    return [make_group("g%d" % index) for index in range(30)]


@pytest.mark.parametrize(
    "route, field", [("create group", "groups"), ("create user", "groups"), ("change user", "roles")]
)
def test_a_list_of_names_costs_one_query_whatever_its_length(
    admin_client, routes, many_groups, make_role, django_assert_num_queries, route, field
):
    if field == "roles":
        names = [make_role(name="r%d" % index).name for index in range(30)]
    else:
        names = [group.uuid for group in many_groups]
    method, url, body = routes[route]
    with CaptureQueriesContext(connection) as one:
        assert send(admin_client, method, url, dict(body, **{field: names[:1]})).status_code in (200, 201)
    Group.objects.filter(name="g").delete()
    User.objects.filter(name="u").delete()
    long_list = names * 30  # 900 elements, each name 30 times
    with django_assert_num_queries(len(one.captured_queries)):
        answer = send(admin_client, method, url, dict(body, **{field: long_list}))
    assert answer.status_code in (200, 201)
    assert sorted(answer.json()[field]) == sorted(names), "repeats count once"


def test_lists_longer_than_the_bound_are_400(admin_client, routes, records, settings):
    method, url, body = routes["create user"]
    before = stored_state()
    too_long = ["helpdesk"] * (settings.BROKER_MAX_LIST_LENGTH + 1)
    answer = send(admin_client, method, url, dict(body, roles=too_long))
    assert answer.status_code == 400
    assert answer.json() == {"roles": ["Ensure this list has no more than 1000 elements."]}
    assert stored_state() == before


@pytest.mark.parametrize("route", ["create user", "change user", "sign-in"])
def test_bodies_larger_than_the_cap_are_413(admin_client, routes, records, route):
    method, url, body = routes[route]
    before = stored_state()
    # the body of the reported attack: 40 000 copies of one group's uuid, about 1.5 MB
    answer = send(admin_client, method, url, dict(body, groups=[records["plain"].uuid] * 40_000))
    assert answer.status_code == 413
    assert answer.json() == {"detail": "The request body is too large."}
    assert stored_state() == before


def test_the_body_cap_is_a_setting(admin_client, routes, settings):
    settings.DATA_UPLOAD_MAX_MEMORY_SIZE = 100
    method, url, body = routes["create user"]
    assert send(admin_client, method, url, dict(body, comments="x" * 50)).status_code == 201
    assert send(admin_client, method, url, dict(body, name="v", comments="x" * 100)).status_code == 413


# ---- meta groups hold plain groups -----------------------------------------------------------


@pytest.mark.parametrize("route", ["create group", "change group", "create user", "change user"])
def test_a_meta_group_is_never_a_member(admin_client, routes, records, make_group, route):
    method, url, body = routes[route]
    other_meta = make_group("other meta", is_meta=True)
    before = stored_state()
    answer = send(admin_client, method, url, dict(body, groups=[records["plain"].uuid, other_meta.uuid]))
    assert answer.status_code == 400
    message = answer.json() if method == "put" else answer.json()["groups"][0]
    assert "other meta is a meta group" in message
    assert stored_state() == before


def test_a_member_of_a_meta_group_does_not_become_one(admin_client, domain, records):
    plain = records["plain"]
    before = stored_state()
    answer = send(admin_client, "put", groups_url(domain, plain.uuid + "/"), {"name": "plain", "type": "meta"})
    assert (answer.status_code, answer.json()) == (400, "A member of a meta group cannot become a meta group.")
    assert stored_state() == before


def test_forms_offer_plain_groups_only(admin_client, domain, records):
    meta_form = admin_client.get(groups_url(domain, "gui/meta")).json()
    user_form = admin_client.get(users_url(domain, "gui")).json()
    for form in (meta_form, user_form):
        (groups,) = [entry for entry in form if entry["name"] == "groups"]
        assert groups["choices"] == [{"id": records["plain"].uuid, "text": "plain"}]


# ---- password strength -----------------------------------------------------------------------


@pytest.mark.parametrize(
    "password, messages",
    [
        ("short-1", ["This password is too short. It must contain at least 12 characters."]),
        ("password1234", ["This password is too common."]),
        (
            "4815162342",
            [
                "This password is too short. It must contain at least 12 characters.",
                "This password is too common.",
                "This password is entirely numeric.",
            ],
        ),
        ("valentina.kx", ["The password is too similar to the name."]),
        ("1234", None),
    ],
)
def test_weak_passwords_are_400_with_the_validators_messages(admin_client, domain, records, password, messages):
    before = stored_state()
    body = {"name": "valentina.k", "password": password}
    created = send(admin_client, "post", users_url(domain), body)
    assert created.status_code == 400
    if messages is not None:
        assert created.json() == {"password": messages}
    changed = send(admin_client, "put", users_url(domain, records["user"].uuid + "/"), body)
    assert changed.status_code == 400 and isinstance(changed.json(), str)
    assert stored_state() == before


def test_a_strong_password_is_stored(admin_client, domain, records):
    assert (
        send(admin_client, "post", users_url(domain), {"name": "new", "password": "Amber-Lantern-42"}).status_code
        == 201
    )
    assert User.objects.get(name="new").check_password("Amber-Lantern-42")
    changed = send(
        admin_client,
        "put",
        users_url(domain, records["user"].uuid + "/"),
        {"name": "kept", "password": "Quiet-Meadow-73"},
    )
    assert changed.status_code == 200 and User.objects.get(name="kept").check_password("Quiet-Meadow-73")


def test_password_messages_follow_the_active_language(admin_client, domain):
    body = json.dumps({"name": "new", "password": "4815162342"})
    answer = admin_client.post(users_url(domain), body, content_type="application/json", HTTP_ACCEPT_LANGUAGE="ru")
    assert answer.status_code == 400
    assert answer.json() == {
        "password": [
            "Пароль слишком короткий: нужно не менее 12 символов.",
            "Этот пароль слишком распространён.",
            "Пароль состоит только из цифр.",
        ]
    }
