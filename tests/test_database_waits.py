"""Every wait on the database is bounded: a database out of reach or stuck is answered 503 in seconds.

The server runs as in production (gunicorn) with its database behind a relay in this process; the
relay forwards until it is told to become a blackhole, which accepts connections and bytes and
passes nothing on, the way a broken link or a hung proxy does. A change stopped by a timeout
answers 503 and keeps nothing.
"""

import http.client
import json
import os
import socket
import subprocess
import sys
import threading
import time
from pathlib import Path

import psycopg
import pytest
from django.conf import settings
from django.db import connection
from psycopg import sql
from rest_framework.test import APIClient
from test_health import Cable

from orbalt.api.webui.views.common_viewset import ChildCommonViewSet
from orbalt.models import AuditEvent, AuthToken
from tolvan.models import Group

on_postgres = pytest.mark.skipif(
    "postgresql" not in settings.DATABASES["default"]["ENGINE"],
    reason="the bounds are those of PostgreSQL connections",
)
pytestmark = [on_postgres, pytest.mark.django_db(transaction=True)]

ROOT = Path(__file__).resolve().parent.parent
# What the defaults promise: the health answer within 3 s; any other within the statement timeout
# (5 s) and the application's grace (1 s), and a little for the answer itself.
HEALTH_BOUND = 3.0
ANSWER_BOUND = 7.0


class Gate:
    """The sending end of a relayed link, which drops what it is given while `closed` is set."""

    def __init__(self, sink, closed):
        self.sink, self.closed = sink, closed

    def sendall(self, data):
        if not self.closed.is_set():
            self.sink.sendall(data)

    def shutdown(self, how):
        self.sink.shutdown(how)


class Blackhole(Cable):
    """A relay to the database that can go black: it keeps every connection and accepts their bytes,
    new ones included, and passes nothing on."""

    def __init__(self, target, black=False):
        self.black = threading.Event()
        if black:
            self.black.set()
        super().__init__(target)

    def pump(self, source, sink):
        Cable.pump(source, Gate(sink, self.black))

    def close(self):
        """Closes every link, and waits until the database has ended the sessions they held."""
        with self.lock:
            ports = [server.getsockname()[1] for server in self.links[1::2]]
        super().close()
        with connection.cursor() as cursor:
            for _ in range(100):
                cursor.execute("SELECT count(*) FROM pg_stat_activity WHERE client_port = ANY(%s)", [ports])
                if cursor.fetchone()[0] == 0:
                    return
                time.sleep(0.1)


def database_address():
    database = settings.DATABASES["default"]
    return (database["HOST"] or "127.0.0.1", int(database["PORT"] or 5432))


@pytest.fixture
def relay():
    relays = []

    def make(black=False):
        relays.append(Blackhole(database_address(), black=black))
        return relays[-1]

    yield make
    for made in relays:
        made.close()


@pytest.fixture
def serve(tmp_path):
    """Starts gunicorn as the README serves it (one worker of one thread) on a database at the given
    port; gives back its port."""
    servers = []

    def start(database_port):
        database = settings.DATABASES["default"]
        listener = socket.create_server(("127.0.0.1", 0))
        env = {
            **os.environ,
            "PYTHONPATH": str(ROOT / "host"),
            "DATABASE_URL": "postgres://%s@127.0.0.1:%d/%s" % (database["USER"], database_port, database["NAME"]),
            "BROKER_VAR_DIR": str(tmp_path / "var"),
            "DJANGO_SECRET_KEY": "waits-test-key-" + "x" * 40,
            "BROKER_LOG_LEVEL": "CRITICAL",
        }
        env.pop("BROKER_CACHE_URL", None)
        command = [sys.executable, "-m", "gunicorn", "broker.wsgi", "-c", "python:broker.gunicorn_conf"]
        command += ["--workers", "1", "--timeout", "60"]
        command += ["--bind", "fd://%d" % listener.fileno()]
        servers.append(
            subprocess.Popen(command, env=env, cwd=tmp_path, pass_fds=[listener.fileno()], stdout=subprocess.DEVNULL)
        )
        port = listener.getsockname()[1]
        listener.close()
        started(port)
        return port

    yield start
    for server in servers:
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


def started(port):
    """Waits until the server has booted: the page, which needs no database, answers. The bounds
    are those of the answers of a running worker, not of its start."""
    connection_ = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        connection_.request("GET", "/admin2/")
        connection_.getresponse().read()
    finally:
        connection_.close()


def call(port, path, token=None, timeout=60):
    """(status, headers, JSON body, seconds taken) of one GET."""
    connection_ = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    headers = {"Authorization": "Token " + token} if token else {}
    started = time.monotonic()
    try:
        connection_.request("GET", path, headers=headers)
        answer = connection_.getresponse()
        body = answer.read()
    finally:
        connection_.close()
    return answer.status, answer.headers, json.loads(body), time.monotonic() - started


@pytest.fixture
def operator_token(make_user):
    return AuthToken.issue(make_user(name="watcher", is_admin=True, is_superuser=True))


def listing(domain):
    return "/api/webui/authenticatiors/%s/groups/" % domain.uuid


def assert_unavailable(answer, bound):
    status, headers, body, seconds = answer
    assert status == 503, body
    assert headers["Content-Type"].startswith("application/json")
    assert headers["Retry-After"].isdigit()
    assert seconds < bound, seconds
    return body


def test_a_database_that_never_answers_a_connection_is_503_within_the_bound(relay, serve, domain, operator_token):
    port = serve(relay(black=True).port)
    body = assert_unavailable(call(port, "/api/health/"), HEALTH_BOUND)
    assert body == {"status": "unavailable"}
    body = assert_unavailable(call(port, listing(domain), operator_token), ANSWER_BOUND)
    assert list(body) == ["detail"]


@pytest.mark.parametrize("first", ["health", "listing"])
def test_an_open_connection_that_stops_being_answered_is_503_within_the_bound(
    relay, serve, domain, operator_token, first
):
    """The first call after the link broke meets the connection left open; the next opens a new one."""
    link = relay()
    port = serve(link.port)
    assert call(port, "/api/health/")[0] == 200
    assert call(port, listing(domain), operator_token)[0] == 200
    link.black.set()
    calls = {
        "health": lambda: assert_unavailable(call(port, "/api/health/"), HEALTH_BOUND),
        "listing": lambda: assert_unavailable(call(port, listing(domain), operator_token), ANSWER_BOUND),
    }
    calls[first]()
    for name, check in calls.items():
        if name != first:
            check()


def test_health_answers_on_every_poll_while_every_worker_waits_for_a_database_that_does_not_answer(
    relay, serve, domain, operator_token
):
    link = relay()
    port = serve(link.port)
    assert call(port, listing(domain), operator_token)[0] == 200
    link.black.set()
    # More requests than the worker has threads, each waiting for the database for seconds.
    waiting = [
        threading.Thread(target=call, args=(port, listing(domain), operator_token), daemon=True) for _ in range(8)
    ]
    for thread in waiting:
        thread.start()
    time.sleep(0.5)
    polls = []
    while len(polls) < 5:
        polls.append(call(port, "/api/health/"))
        assert waiting[-1].is_alive(), "the worker was not kept busy throughout"
    for answer in polls:
        assert assert_unavailable(answer, HEALTH_BOUND) == {"status": "unavailable"}
    link.black.clear()
    status, _, body, seconds = call(port, "/api/health/")
    assert (status, body) == (200, {"status": "ok"})
    assert seconds < HEALTH_BOUND


# ---- a change stopped by a timeout keeps nothing -----------------------------------------------


@pytest.fixture
def operator(operator_token):
    client = APIClient(raise_request_exception=False)
    client.credentials(HTTP_AUTHORIZATION="Token " + operator_token)
    return client


@pytest.fixture
def blocker():
    """A connection of its own that holds a row lock until the test ends."""
    database = settings.DATABASES["default"]
    with psycopg.connect(
        host=database["HOST"] or "127.0.0.1",
        port=database["PORT"] or 5432,
        user=database["USER"],
        dbname=database["NAME"],
    ) as held:

        def lock(table, pk):
            held.execute(sql.SQL("SELECT 1 FROM {} WHERE id = %s FOR UPDATE").format(sql.Identifier(table)), [pk])

        yield lock
        held.rollback()


def test_a_change_that_waits_too_long_for_a_lock_is_503_at_once_and_keeps_nothing(
    operator, domain, make_group, blocker
):
    group = make_group("kept")
    events = AuditEvent.objects.count()
    blocker("tolvan_authenticator", domain.pk)
    started = time.monotonic()
    response = operator.put(listing(domain) + group.uuid + "/", {"name": "renamed", "type": "group"}, format="json")
    seconds = time.monotonic() - started
    assert (response.status_code, response["Retry-After"]) == (503, "1"), response.content
    # One wait for the lock, not one per attempt.
    assert settings.DATABASE_TIMEOUTS["lock"] <= seconds < 2 * settings.DATABASE_TIMEOUTS["lock"]
    assert Group.objects.get(pk=group.pk).name == "kept"
    assert AuditEvent.objects.count() == events


def test_a_change_whose_statement_times_out_is_503_and_keeps_nothing(operator, domain, make_group, monkeypatch):
    group = make_group("kept")
    events = AuditEvent.objects.count()
    stamp = ChildCommonViewSet._set_update_parents_audit

    def slow_stamp(view, parent):
        stamp(view, parent)
        with connection.cursor() as cursor:
            cursor.execute("SET LOCAL statement_timeout = 100")
            cursor.execute("SELECT pg_sleep(2)")

    monkeypatch.setattr(ChildCommonViewSet, "_set_update_parents_audit", slow_stamp)
    response = operator.put(listing(domain) + group.uuid + "/", {"name": "renamed", "type": "group"}, format="json")
    assert response.status_code == 503, response.content
    assert response["Retry-After"].isdigit()
    assert list(response.json()) == ["detail"]
    assert Group.objects.get(pk=group.pk).name == "kept"
    assert AuditEvent.objects.count() == events
