"""Metrics at /metrics, request ids on answers and log lines, JSON log lines, slow requests."""

import io
import json
import logging

import pytest
from django.urls import path
from prometheus_client.parser import text_string_to_metric_families
from rest_framework.test import APIClient

from broker.urls import urlpatterns as broker_urls
from orbalt.request_log import JsonLineFormatter

KINDS = "/api/webui/authenticatiors/%s/groups/types"


def boom(request):
    logging.getLogger("tests.boom").info("about to fail")
    raise RuntimeError("this view always fails")


urlpatterns = broker_urls + [path("boom/", boom, name="boom")]


@pytest.fixture
def with_failing_route(settings):
    settings.ROOT_URLCONF = __name__


def scrape(**extra):
    answer = APIClient().get("/metrics", **extra)
    assert answer.status_code == 200, answer.content
    return {
        (sample.name, tuple(sorted(sample.labels.items()))): sample.value
        for family in text_string_to_metric_families(answer.content.decode())
        for sample in family.samples
    }


def sample(samples, name, **labels):
    return samples.get((name, tuple(sorted(labels.items()))), 0.0)


def test_requests_count_by_route_method_and_status_exactly_once(admin_client, make_client, domain):
    route = "group_types"
    before = scrape()
    assert admin_client.get(KINDS % domain.uuid).status_code == 200
    assert make_client().get(KINDS % domain.uuid).status_code == 403  # no view right
    after = scrape()
    for status in ("200", "403"):
        key = dict(route=route, method="GET", status=status)
        assert (
            sample(after, "broker_http_requests_total", **key) - sample(before, "broker_http_requests_total", **key)
            == 1
        )
    assert (
        sample(after, "broker_http_request_duration_seconds_count", route=route)
        - sample(before, "broker_http_request_duration_seconds_count", route=route)
        == 2
    )
    queries = "broker_http_request_db_queries_sum"
    assert sample(after, queries, route=route) - sample(before, queries, route=route) >= 2  # the token lookups


def test_sign_ins_are_counted_by_outcome_and_open_tokens_read_from_the_database(make_user):
    make_user("op", password="correct horse", is_admin=True)
    body = {"domain": "Main", "username": "op", "password": "correct horse"}
    before = scrape()
    statuses = [APIClient().post("/api/auth/login", body, format="json").status_code]
    while 429 not in statuses and len(statuses) < 30:  # wrong passwords until the throttle answers
        statuses.append(APIClient().post("/api/auth/login", {**body, "password": "wrong"}, format="json").status_code)
    after = scrape()
    assert statuses[0] == 200 and statuses[-1] == 429
    for outcome, status in (("success", 200), ("failure", 401), ("throttled", 429)):
        name = "broker_signins_total"
        moved = sample(after, name, outcome=outcome) - sample(before, name, outcome=outcome)
        assert moved == statuses.count(status), outcome
    assert sample(after, "broker_open_tokens") == 1


def test_metrics_are_refused_to_an_address_not_allowed(db, settings):
    answer = APIClient().get("/metrics", REMOTE_ADDR="10.1.2.3")
    assert answer.status_code == 403 and answer.json()["detail"]
    assert answer["Content-Type"] == "application/json"
    settings.BROKER_METRICS_ALLOWED = ["10.1.0.0/16"]
    assert APIClient().get("/metrics", REMOTE_ADDR="10.1.2.3").status_code == 200
    assert APIClient().get("/metrics").status_code == 403


@pytest.mark.parametrize(
    "peer, trusted, kept",
    [("10.0.0.10", ["10.0.0.10"], True), ("10.0.0.11", ["10.0.0.10"], False), ("10.0.0.10", [], False)],
)
def test_request_id_is_taken_only_from_a_trusted_proxy(db, settings, peer, trusted, kept):
    settings.BROKER_TRUSTED_PROXIES = trusted
    answer = APIClient().get("/api/webui/dashboard/", REMOTE_ADDR=peer, HTTP_X_REQUEST_ID="edge-request-42")
    assert (answer["X-Request-ID"] == "edge-request-42") is kept
    assert len(answer["X-Request-ID"]) >= 8


def test_a_bad_request_id_from_a_trusted_proxy_is_replaced(db, settings):
    settings.BROKER_TRUSTED_PROXIES = ["127.0.0.1"]
    answer = APIClient().get("/api/webui/dashboard/", HTTP_X_REQUEST_ID="two\nlines")
    assert answer["X-Request-ID"] != "two\nlines" and "\n" not in answer["X-Request-ID"]


def test_every_log_line_of_a_request_carries_its_id_the_error_of_a_500_included(db, with_failing_route, caplog):
    client = APIClient(raise_request_exception=False)
    with caplog.at_level(logging.INFO):
        answer = client.get("/boom/")
        other = client.get("/boom/")
    assert answer.status_code == 500
    request_id = answer["X-Request-ID"]
    assert request_id != other["X-Request-ID"]
    mine = [record for record in caplog.records if record.request_id == request_id]
    assert {record.name for record in mine} >= {"tests.boom", "django.request", "orbalt.requests"}
    error = next(record for record in mine if record.name == "django.request")
    assert error.levelname == "ERROR" and error.exc_info and error.route == "boom"


def test_json_format_gives_one_object_a_line_with_the_request_context(admin_client, domain):
    stream = io.StringIO()
    handler = logging.StreamHandler(stream)
    handler.setFormatter(JsonLineFormatter())
    root = logging.getLogger()
    root.addHandler(handler)
    try:
        answer = admin_client.get(KINDS % domain.uuid)
        logging.getLogger("tests").warning("outside any request: %s", "ünïcode")
    finally:
        root.removeHandler(handler)
    lines = [json.loads(line) for line in stream.getvalue().splitlines()]
    end = next(line for line in lines if line["request_id"] == answer["X-Request-ID"])
    operator = admin_client.operator
    assert end["logger"] == "orbalt.requests" and end["level"] == "INFO" and end["status"] == 200
    assert end["route"] == "group_types" and end["operator"] == "%s@Main" % operator.name
    assert isinstance(end["duration_ms"], float) and end["time"].endswith("Z")
    assert lines[-1]["message"] == "outside any request: ünïcode" and lines[-1]["request_id"] == "-"


def test_a_request_slower_than_the_threshold_logs_one_warning(admin_client, domain, settings, caplog):
    settings.BROKER_SLOW_REQUEST_MS = 10_000
    with caplog.at_level(logging.INFO, logger="orbalt.requests"):
        admin_client.get(KINDS % domain.uuid)
    assert not [record for record in caplog.records if record.levelname == "WARNING"]
    settings.BROKER_SLOW_REQUEST_MS = 0
    caplog.clear()
    with caplog.at_level(logging.INFO, logger="orbalt.requests"):
        answer = APIClient(**admin_client._credentials).get(KINDS % domain.uuid)
    (slow,) = [record for record in caplog.records if record.levelname == "WARNING"]
    message = slow.getMessage()
    assert "group_types" in message and answer["X-Request-ID"] in message and "queries" in message
