"""The server's own error answers: JSON with a message, never a page, a traceback or database text."""

import socket

import psycopg
import pytest
from django.core.handlers.wsgi import WSGIHandler
from django.db import connection
from django.test import RequestFactory
from rest_framework.test import APIClient

from orbalt.api.webui.serializers import AuthGroupSerializer, bulk
from orbalt.models import AuthToken, UserPermission

P = UserPermission


def groups_url(domain, rest=""):
    return "/api/webui/authenticatiors/%s/groups/%s" % (domain.uuid, rest)


def users_url(domain, rest=""):
    return "/api/webui/authenticatiors/%s/users/%s" % (domain.uuid, rest)


# ---- OPTIONS ---------------------------------------------------------------------------------


@pytest.fixture
def records(make_group, make_user):
    return {"group": make_group("staff"), "user": make_user("someone")}


@pytest.mark.parametrize("kind, url", [("group", groups_url), ("user", users_url)])
def test_options_on_a_record_describes_its_change(make_client, domain, records, kind, url):
    manage = P.AUTHENTICATOR_GROUP_MANAGE if kind == "group" else P.AUTHENTICATOR_USER_MANAGE
    item = url(domain, records[kind].uuid + "/")
    manager = make_client(P.AUTHENTICATOR_VIEW, manage).options(item)
    assert manager.status_code == 200
    assert set(manager.json()["actions"]) == {"PUT"}
    assert manager.json()["actions"]["PUT"]["name"]["required"] is True
    viewer = make_client(P.AUTHENTICATOR_VIEW).options(item)
    if kind == "user":  # reads a user without the right to change it
        assert viewer.status_code == 200 and "actions" not in viewer.json()
    else:  # reading a group takes the group management right
        assert viewer.status_code == 403
    assert make_client(P.PROVIDER_VIEW).options(item).status_code == 403
    assert APIClient().options(item).status_code == 401
    collection = make_client(superuser=True).options(url(domain))
    assert collection.status_code == 200 and set(collection.json()["actions"]) == {"POST"}


# ---- 500 -------------------------------------------------------------------------------------


@pytest.fixture
def failing_listing(monkeypatch, records):
    def fail(serializer, group):
        raise RuntimeError("internal detail: table tolvan_group, key 42")

    monkeypatch.setattr(AuthGroupSerializer, "to_representation", fail)
    monkeypatch.setattr(bulk.ListingPlan, "encode", fail)


@pytest.mark.parametrize("language, message", [("en", "A server error occurred."), ("ru", "Ошибка сервера.")])
def test_an_uncaught_error_is_a_500_in_json_without_its_text(make_client, domain, failing_listing, language, message):
    client = make_client(superuser=True)
    client.raise_request_exception = False
    answer = client.get(groups_url(domain), HTTP_ACCEPT_LANGUAGE=language)
    assert answer.status_code == 500
    assert answer["Content-Type"] == "application/json"
    assert answer.json() == {"detail": message}
    assert b"internal detail" not in answer.content and b"Traceback" not in answer.content


def test_unrouted_paths_are_404_in_json(db):
    answer = APIClient().get("/no/such/page/")
    assert answer.status_code == 404 and answer.json() == {"detail": "Not found."}


# ---- the database out of reach ---------------------------------------------------------------

needs_postgres = pytest.mark.skipif(
    connection.vendor != "postgresql", reason="SQLite's test database lives in this process and cannot be cut off"
)


def served(path, token):
    """One request through Django's own WSGI handler, as a server hands it over: connections are
    checked before and after it, as in production."""
    environ = RequestFactory().get(path, HTTP_AUTHORIZATION="Token " + token).environ
    seen = {}

    def start_response(status, headers):
        seen["status"] = int(status.split()[0])

    response = WSGIHandler()(environ, start_response)
    try:
        body = b"".join(response)
    finally:
        response.close()
    return seen["status"], body


def closed_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


@pytest.fixture
def signed_in(transactional_db, make_client, domain):
    client = make_client(superuser=True)
    return groups_url(domain), AuthToken.issue(client.operator)


def assert_unavailable(status, body):
    assert status == 503
    assert b'"detail"' in body and b"database" in body
    assert b"Traceback" not in body and b"127.0.0.1" not in body and b"connection" not in body.lower()


@needs_postgres
def test_database_unreachable_is_503_and_serving_resumes(signed_in):
    path, token = signed_in
    assert served(path, token)[0] == 200
    port = connection.settings_dict["PORT"]
    connection.close()
    connection.settings_dict["PORT"] = closed_port()
    try:
        assert_unavailable(*served(path, token))
    finally:
        connection.settings_dict["PORT"] = port
    assert served(path, token)[0] == 200


@needs_postgres
def test_a_dropped_connection_is_503_once_then_the_process_reconnects(signed_in):
    path, token = signed_in
    assert served(path, token)[0] == 200
    with connection.cursor() as cursor:
        cursor.execute("SELECT pg_backend_pid()")
        (pid,) = cursor.fetchone()
    params = connection.get_connection_params()
    params.pop("cursor_factory", None)
    params.pop("context", None)
    with psycopg.connect(**params, autocommit=True) as other:
        other.execute("SELECT pg_terminate_backend(%s)", [pid])
    assert_unavailable(*served(path, token))
    assert served(path, token)[0] == 200
