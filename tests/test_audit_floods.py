"""Floods of refusals and of failed or throttled sign-ins cost a bounded number of audit entries.

Repeats within a minute are one entry with a count. The race runs on PostgreSQL, with the refusals
sent from threads released together.
"""

import datetime
import threading
from types import SimpleNamespace

import pytest
from django.conf import settings
from django.core.cache import cache
from django.db import connections
from rest_framework.test import APIClient

from orbalt import access_audit
from orbalt.models import AuditEvent, AuthToken
from tolvan.models import Authenticator, User

LOGIN = "/api/auth/login"


def users_of(domain):
    return "/api/webui/authenticatiors/%s/users/" % domain.uuid


def entries(action):
    return list(AuditEvent.objects.filter(action=action).order_by("id"))


def counts(action):
    return [entry.count for entry in entries(action)]


@pytest.fixture
def within_one_minute(monkeypatch):
    """Entries are counted a minute at a time: requests that should share an entry must not cross a
    minute's edge while the test runs."""
    minute = datetime.datetime(2026, 12, 24, 10, 0, 1, tzinfo=datetime.UTC)
    monkeypatch.setattr(access_audit, "timezone", SimpleNamespace(now=lambda: minute))


@pytest.fixture
def no_limits_counted():
    cache.clear()
    yield
    cache.clear()


def test_300_refusals_of_one_operator_on_one_route_are_one_counted_entry(within_one_minute, make_client, domain):
    refused = make_client()
    for _ in range(300):
        assert refused.get(users_of(domain), REMOTE_ADDR="192.0.2.5").status_code == 403
    (entry,) = entries("refused")
    assert entry.count == 300
    assert (entry.operator, entry.client_ip, entry.route) == (
        refused.operator.name,
        "192.0.2.5",
        "GET " + users_of(domain),
    )


def test_refusals_are_kept_apart_by_operator_route_address_and_minute(make_client, domain, monkeypatch):
    first, second = make_client(), make_client()
    minute = datetime.datetime(2026, 12, 24, 10, 0, 59, tzinfo=datetime.UTC)
    monkeypatch.setattr(access_audit, "timezone", SimpleNamespace(now=lambda: minute))
    for client, address, path in [
        (first, "192.0.2.5", users_of(domain)),
        (first, "192.0.2.5", users_of(domain)),
        (first, "192.0.2.6", users_of(domain)),
        (first, "192.0.2.5", users_of(domain).replace("users", "groups")),
        (second, "192.0.2.5", users_of(domain)),
    ]:
        assert client.get(path, REMOTE_ADDR=address).status_code == 403
    minute += datetime.timedelta(seconds=1)  # the next minute begins a new entry
    first.get(users_of(domain), REMOTE_ADDR="192.0.2.5")
    assert [
        (entry.operator, entry.client_ip, entry.route.split("/")[5], entry.count) for entry in entries("refused")
    ] == [
        (first.operator.name, "192.0.2.5", "users", 2),
        (first.operator.name, "192.0.2.6", "users", 1),
        (first.operator.name, "192.0.2.5", "groups", 1),
        (second.operator.name, "192.0.2.5", "users", 1),
        (first.operator.name, "192.0.2.5", "users", 1),
    ]
    assert entries("refused")[-1].created == minute


def test_a_repeated_refusal_costs_one_statement(within_one_minute, make_client, domain, django_assert_num_queries):
    refused = make_client()
    for _ in range(4):  # the first and its repeats alike
        with django_assert_num_queries(3):  # the token, the operator's rights, the entry made or counted
            assert refused.get(users_of(domain)).status_code == 403
    assert counts("refused") == [4]


def sign_in(username, address, password="wrong"):
    body = {"domain": "Main", "username": username, "password": password}
    return APIClient().post(LOGIN, body, format="json", REMOTE_ADDR=address).status_code


def test_failed_and_throttled_sign_ins_are_counted_per_account_and_address(
    within_one_minute, no_limits_counted, make_user
):
    make_user("op", password="right-pass-1", is_admin=True)
    assert [sign_in("op", "192.0.2.7") for _ in range(5)] == [401] * 5  # the failures one address may make
    assert [sign_in("op", "192.0.2.7") for _ in range(4)] == [429] * 4
    assert sign_in("op", "192.0.2.8") == 401
    assert sign_in("other", "192.0.2.7") == 401
    assert [sign_in("op", "192.0.2.9", "right-pass-1") for _ in range(2)] == [200, 200]
    failed = [(entry.operator, entry.client_ip, entry.count) for entry in entries("sign_in_failed")]
    assert failed == [("op", "192.0.2.7", 5), ("op", "192.0.2.8", 1), ("other", "192.0.2.7", 1)]
    (throttled,) = entries("sign_in_throttled")
    assert (throttled.operator_domain, throttled.operator, throttled.object_name) == ("Main", "op", "op")
    assert (throttled.client_ip, throttled.route, throttled.count) == ("192.0.2.7", "POST " + LOGIN, 4)
    assert counts("sign_in") == [1, 1]  # a sign-in that worked is an entry of its own, each time


def test_throttled_sign_ins_without_an_account_are_counted_too(within_one_minute, no_limits_counted, db):
    statuses = [
        APIClient().post(LOGIN, ["not", "an", "object"], format="json", REMOTE_ADDR="192.0.2.10").status_code
        for _ in range(15)
    ]
    assert statuses == [400] * 10 + [429] * 5  # every attempt counts towards the address's limit
    (throttled,) = entries("sign_in_throttled")
    assert (throttled.operator, throttled.client_ip, throttled.count) == ("", "192.0.2.10", 5)


def test_the_listing_shows_and_filters_the_counts(admin_client, make_client, domain):
    refused = make_client()
    for _ in range(3):
        refused.get(users_of(domain))
    page = admin_client.get("/api/webui/audit/", {"action": "refused"}).json()
    assert [(entry["operator"], entry["count"]) for entry in page["results"]] == [(refused.operator.name, 3)]
    assert admin_client.get("/api/webui/audit/", {"action": "sign_in_throttled"}).json()["count"] == 0
    schema = admin_client.get("/api/schema/", HTTP_ACCEPT="application/vnd.oai.openapi+json").json()
    described = schema["components"]["schemas"]["AuditEvent"]["properties"]["count"]
    assert described["type"] == "integer" and "one minute" in described["description"]
    assert "repeats" not in schema["components"]["schemas"]["AuditEvent"]["properties"]


on_postgres = pytest.mark.skipif(
    "postgresql" not in settings.DATABASES["default"]["ENGINE"],
    reason="the race needs a database that serves several connections at once (PostgreSQL)",
)


@pytest.mark.xdist_group("races")  # with the other races (test_races.py)
@on_postgres
@pytest.mark.django_db(transaction=True)
def test_refusals_sent_at_once_are_counted_on_one_entry():
    domain = Authenticator.objects.create(name="Flooded")
    operator = User.objects.create(name="plain", manager=domain, is_admin=True)
    token = AuthToken.issue(operator)
    threads, rounds = 16, 20
    barrier = threading.Barrier(threads, timeout=60)
    statuses = []

    def refuse_in_a_loop():
        client = APIClient()
        client.credentials(HTTP_AUTHORIZATION="Token " + token)
        try:
            barrier.wait()
            for _ in range(rounds):
                statuses.append(client.get(users_of(domain)).status_code)
        finally:
            connections.close_all()

    workers = [threading.Thread(target=refuse_in_a_loop) for _ in range(threads)]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    assert statuses == [403] * threads * rounds
    refused = counts("refused")
    assert len(refused) <= 2 and sum(refused) == threads * rounds  # two when a minute ends meanwhile
