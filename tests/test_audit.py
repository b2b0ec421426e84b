"""The audit trail: the listing of superusers, and the entries of sign-ins and refusals."""

import datetime

import pytest
from django.core.cache import cache
from django.db import DatabaseError
from django.forms.models import model_to_dict
from django.utils import timezone
from rest_framework.test import APIClient

from orbalt import access_audit
from orbalt.api.audit import ACTIONS, OBJECT_CLASSES
from orbalt.models import AuditEvent, UserPermission
from orbalt.rest import handlers
from orbalt.rest.handlers import set_crud_event
from tolvan.models import User

URL = "/api/webui/audit/"


@pytest.fixture
def events(db):
    made = []
    for index, (cls, action, operator) in enumerate(
        [("Group", "read", "anna"), ("User", "create", "boris"), ("Group", "delete", "anna"), ("User", "read", "vera")]
    ):
        made.append(set_crud_event("Main", operator, "10.0.0.1", cls, "id-%d" % index, "", "n%d" % index, action))
    return made


def ids(response):
    return [entry["object_id"] for entry in response.json()["results"]]


def test_newest_first_and_paged(admin_client, events):
    page = admin_client.get(URL, {"limit": 3}).json()
    assert page["count"] == 4 and [e["object_id"] for e in page["results"]] == ["id-3", "id-2", "id-1"]
    assert ids(admin_client.get(URL, {"limit": 3, "offset": 3})) == ["id-0"]
    assert set(page["results"][0]) == {
        "id",
        "created",
        "operator_domain",
        "operator",
        "client_ip",
        "object_class",
        "object_id",
        "object_type",
        "object_name",
        "action",
        "route",
        "count",
        "changes",
    }


@pytest.mark.parametrize(
    "params, expected",
    [
        ({"action": "read"}, ["id-3", "id-0"]),
        ({"object_class": "Group"}, ["id-2", "id-0"]),
        ({"operator": "anna", "action": "delete"}, ["id-2"]),
        ({"operator": "nobody"}, []),
        ({"operator_domain": "Main"}, ["id-3", "id-2", "id-1", "id-0"]),
    ],
)
def test_filters(admin_client, events, params, expected):
    assert ids(admin_client.get(URL, params)) == expected


@pytest.mark.parametrize(
    "params",
    [{"action": "launch"}, {"object_class": "Provider"}, {"colour": "red"}, {"limit": "many"}, {"offset": "-2"}],
)
def test_bad_filters_are_400(admin_client, events, params):
    response = admin_client.get(URL, params)
    assert response.status_code == 400
    assert list(response.json()) == list(params)


def test_only_superusers(client, make_client, events):
    assert client.get(URL).status_code == 401
    assert make_client(*UserPermission).get(URL).status_code == 403


def test_listing_records_no_event_of_its_own(admin_client, events):
    admin_client.get(URL)
    assert AuditEvent.objects.count() == len(events)


# ---- the time filters and the accepted values ------------------------------------------------


@pytest.fixture
def dated_events(events):
    """The four events, made on the 1st, 2nd, 3rd and 4th of May 2026 at noon UTC."""
    for day, event in enumerate(events, start=1):
        AuditEvent.objects.filter(pk=event.pk).update(created=datetime.datetime(2026, 5, day, 12, tzinfo=datetime.UTC))
    return events


@pytest.mark.parametrize(
    "params, expected",
    [
        ({"since": "2026-05-02T12:00:00Z"}, ["id-3", "id-2", "id-1"]),
        ({"until": "2026-05-02T12:00:00Z"}, ["id-1", "id-0"]),
        ({"since": "2026-05-02", "until": "2026-05-03T23:59"}, ["id-2", "id-1"]),
        ({"since": "2026-05-03T15:00:00+03:00"}, ["id-3", "id-2"]),
        ({"since": "2026-05-03T13:00:00", "action": "read"}, ["id-3"]),
        ({"until": "2026-04-30T00:00:00Z"}, []),
    ],
)
def test_time_filters_take_iso_8601_with_both_ends_included(admin_client, dated_events, params, expected):
    assert ids(admin_client.get(URL, params)) == expected


@pytest.mark.parametrize(
    "params, field, names",
    [
        ({"action": "launch"}, "action", ACTIONS),
        ({"object_class": "Provider"}, "object_class", OBJECT_CLASSES),
        ({"colour": "red"}, "colour", ["action", "since", "until", "limit", "offset"]),
    ],
)
def test_unknown_values_are_answered_with_the_accepted_ones(admin_client, events, params, field, names):
    (message,) = admin_client.get(URL, params).json()[field]
    assert all(name in message for name in names), message


@pytest.mark.parametrize(
    "params, field",
    [
        ({"since": "yesterday"}, "since"),
        ({"until": "2026-13-01T00:00:00Z"}, "until"),
        ({"since": "2026-05-04T00:00:00Z", "until": "2026-05-01T00:00:00Z"}, "since"),
    ],
)
def test_bad_times_are_400(admin_client, events, params, field):
    response = admin_client.get(URL, params)
    assert response.status_code == 400 and list(response.json()) == [field]


def test_the_filters_are_described_as_query_parameters(admin_client):
    schema = admin_client.get("/api/schema/", HTTP_ACCEPT="application/vnd.oai.openapi+json").json()
    parameters = {entry["name"]: entry for entry in schema["paths"]["/api/webui/audit/"]["get"]["parameters"]}
    assert {"action", "object_class", "operator", "operator_domain", "since", "until"} <= set(parameters)
    assert sorted(parameters["action"]["schema"]["enum"]) == sorted(ACTIONS)
    assert parameters["since"]["schema"] == {"type": "string", "format": "date-time"}


# ---- sign-ins and refused operations are entries of their own --------------------------------


@pytest.fixture
def signed_up(make_user):
    cache.clear()
    yield make_user("op", password="correct horse", is_admin=True)
    cache.clear()


def access_entries(action):
    return list(AuditEvent.objects.filter(action=action))


@pytest.mark.parametrize(
    "typed, signed_in",
    [
        ({"domain": "Main", "username": "op", "password": "correct horse"}, True),
        ({"domain": "Main", "username": "op", "password": "wrong horse"}, False),
        ({"domain": "Nowhere", "username": "op", "password": "correct horse"}, False),
        ({"domain": "Main", "username": "OP ", "password": "correct horse"}, False),
    ],
)
def test_sign_ins_are_recorded_with_what_was_typed_and_never_the_password(signed_up, typed, signed_in):
    before = timezone.now()
    response = APIClient().post("/api/auth/login", typed, format="json", REMOTE_ADDR="192.0.2.7")
    assert response.status_code == (200 if signed_in else 401)
    (entry,) = AuditEvent.objects.all()
    assert entry.action == ("sign_in" if signed_in else "sign_in_failed")
    assert (entry.operator_domain, entry.operator, entry.object_name) == (
        typed["domain"],
        typed["username"],
        typed["username"],
    )
    assert entry.client_ip == "192.0.2.7" and entry.object_class == "User"
    assert entry.object_id == (signed_up.uuid if signed_in else "")
    assert entry.route == "POST /api/auth/login"
    assert before <= entry.created <= timezone.now()
    assert not any(typed["password"] in str(value) for value in model_to_dict(entry).values())


def test_refusals_by_a_guard_name_the_operator_the_route_and_the_target(make_client, make_user, domain):
    viewer = make_client(UserPermission.AUTHENTICATOR_VIEW)
    target = make_user()
    route = "/api/webui/authenticatiors/%s/users/%s/" % (domain.uuid, target.uuid.upper())
    assert viewer.delete(route, REMOTE_ADDR="192.0.2.8").status_code == 403
    assert viewer.post("/api/webui/authenticatiors/%s/groups/" % domain.uuid, {"name": "x"}).status_code == 403
    assert viewer.get(URL).status_code == 403
    deleted, created, audit = AuditEvent.objects.order_by("id")
    assert (deleted.operator_domain, deleted.operator, deleted.client_ip) == ("Main", viewer.operator.name, "192.0.2.8")
    assert (deleted.action, deleted.object_class, deleted.object_id) == ("refused", "User", target.uuid)
    assert deleted.route == "DELETE " + route
    assert (created.object_class, created.object_id) == ("Authenticator", domain.uuid)
    assert (audit.route, audit.object_class, audit.object_id) == ("GET " + URL, "", "")
    assert User.objects.filter(pk=target.pk).exists()


def test_refusals_by_the_operation_itself_are_recorded(admin_client, domain):
    own = admin_client.operator
    response = admin_client.delete("/api/webui/authenticatiors/%s/users/%s/" % (domain.uuid, own.uuid))
    assert response.status_code == 403
    (entry,) = access_entries("refused")
    assert (entry.operator, entry.object_class, entry.object_id) == (own.name, "User", own.uuid)


def test_operators_who_may_not_administer_are_recorded_when_refused(make_client):
    plain = make_client(is_admin=False)
    assert plain.get("/api/webui/dashboard/").status_code == 403
    (entry,) = access_entries("refused")
    assert (entry.operator, entry.route) == (plain.operator.name, "GET /api/webui/dashboard/")


def test_access_entries_do_not_go_through_the_change_hook(make_client, signed_up, domain, monkeypatch):
    calls = []
    monkeypatch.setattr(handlers, "set_crud_event", lambda *args: calls.append(args))
    APIClient().post("/api/auth/login", {"domain": "Main", "username": "op", "password": "x"}, format="json")
    make_client().get("/api/webui/authenticatiors/%s/users/" % domain.uuid)
    assert calls == []
    assert [entry.action for entry in AuditEvent.objects.order_by("id")] == ["sign_in_failed", "refused"]


def test_the_access_actions_filter_the_listing(admin_client, signed_up):
    APIClient().post("/api/auth/login", {"domain": "Main", "username": "op", "password": "x"}, format="json")
    page = admin_client.get(URL, {"action": "sign_in_failed", "operator": "op"}).json()
    assert [(entry["operator"], entry["route"]) for entry in page["results"]] == [("op", "POST /api/auth/login")]


def test_refusals_of_filters_follow_the_active_language(admin_client, events):
    answer = admin_client.get(URL, {"action": "launch"}, HTTP_ACCEPT_LANGUAGE="ru").json()
    assert answer["action"] == ["Неизвестное значение «launch»; допустимы: %s." % ", ".join(ACTIONS)]


def test_a_refusal_is_answered_even_when_its_entry_cannot_be_stored(make_client, domain, monkeypatch, caplog):
    def unavailable(**fields):
        raise DatabaseError("the audit table is locked")

    monkeypatch.setattr(access_audit, "_record_repeatable", unavailable)
    assert make_client().get("/api/webui/authenticatiors/%s/users/" % domain.uuid).status_code == 403
    assert "could not record the refusal of GET /api/webui/authenticatiors/" in caplog.text


def test_refusals_outside_the_api_are_not_entries(db):
    assert APIClient(REMOTE_ADDR="192.0.2.50").get("/metrics").status_code == 403
    assert not AuditEvent.objects.exists()
