"""What a client sends at the edges: forwarded headers, request methods, text that reaches the log."""

import io
import logging

import pytest
from django.core.cache import cache
from django.db.models import Q
from prometheus_client import REGISTRY
from rest_framework.test import APIClient

from orbalt.models import AuditEvent
from orbalt.request_log import TextLineFormatter

PROXY = "10.0.0.10"


@pytest.fixture
def behind_a_proxy(settings):
    settings.BROKER_TRUSTED_PROXIES = [PROXY]
    settings.BROKER_METRICS_ALLOWED = [PROXY, "127.0.0.1"]  # the proxy may read the metrics itself
    cache.clear()
    yield
    cache.clear()


def failed_sign_in_address(peer, forwarded=None, username="nobody"):
    """The client address that a failed sign-in was recorded with."""
    extra = {"REMOTE_ADDR": peer} if forwarded is None else {"REMOTE_ADDR": peer, "HTTP_X_FORWARDED_FOR": forwarded}
    body = {"domain": "Main", "username": username, "password": "wrong"}
    status = APIClient().post("/api/auth/login", body, format="json", **extra).status_code
    # past its first few entries a minute, an address's failures are counted on its own entry
    by_address = Q(object_type="address", object_name__contains=username)
    recorded = AuditEvent.objects.filter(Q(operator=username) | by_address)
    return status, recorded.latest("id").client_ip


@pytest.mark.parametrize(
    "peer, forwarded, client, metrics",
    [
        (PROXY, None, PROXY, 200),
        (PROXY, "192.0.2.1", "192.0.2.1", 403),
        (PROXY, "127.0.0.1", "127.0.0.1", 200),
        (PROXY, "127.0.0.1, 203.0.113.9", "203.0.113.9", 403),
        (PROXY, "203.0.113.9:4711", "203.0.113.9:4711", 403),
        (PROXY, "[2001:db8::1]", "[2001:db8::1]", 403),
        (PROXY, "unknown", "unknown", 403),
        (PROXY, "127.0.0.1, unknown", "unknown", 403),
        (PROXY, "unknown, 10.0.0.10", "unknown", 403),  # behind a second hop of the trusted proxy
        (PROXY, "x" * 100, "x" * 64, 403),
        ("192.0.2.1", "127.0.0.1", "192.0.2.1", 403),  # a direct client is not believed
    ],
)
def test_forwarded_addresses(behind_a_proxy, db, peer, forwarded, client, metrics):
    assert failed_sign_in_address(peer, forwarded) == (401, client)
    extra = {"REMOTE_ADDR": peer} if forwarded is None else {"REMOTE_ADDR": peer, "HTTP_X_FORWARDED_FOR": forwarded}
    assert APIClient().get("/metrics", **extra).status_code == metrics


def test_each_unparsable_forwarded_address_has_its_own_sign_in_bucket(behind_a_proxy, db):
    attempts = [failed_sign_in_address(PROXY, "unknown", "guess-%d" % n)[0] for n in range(11)]
    assert attempts == [401] * 10 + [429]  # the attempts one address may make in a minute
    for other in ("203.0.113.9:4711", "[2001:db8::1]", None):
        assert failed_sign_in_address(PROXY, other, "guess-other")[0] == 401, other


@pytest.fixture
def served_over_https(behind_a_proxy, settings):
    settings.SECURE_SSL_REDIRECT = True
    settings.SECURE_HSTS_SECONDS = 31536000
    settings.SECURE_PROXY_SSL_HEADER = ("HTTP_X_FORWARDED_PROTO", "https")


@pytest.mark.parametrize(
    "peer, proto, status",
    [
        ("192.0.2.1", None, 301),
        ("192.0.2.1", "https", 301),  # only a trusted proxy can say the request came over HTTPS
        (PROXY, "http", 301),
        (PROXY, "https", 200),
    ],
)
def test_forwarded_protocol_is_believed_only_from_a_trusted_proxy(served_over_https, db, peer, proto, status):
    extra = {"REMOTE_ADDR": peer} if proto is None else {"REMOTE_ADDR": peer, "HTTP_X_FORWARDED_PROTO": proto}
    answer = APIClient().get("/admin2/", **extra)
    assert answer.status_code == status
    if status == 301:
        assert answer["Location"] == "https://testserver/admin2/" and "Strict-Transport-Security" not in answer
    else:
        assert answer["Strict-Transport-Security"].startswith("max-age=31536000")


def method_series():
    return {
        sample.labels["method"]
        for family in REGISTRY.collect()
        if family.name == "broker_http_requests"
        for sample in family.samples
        if sample.name == "broker_http_requests_total"
    }


def test_unknown_methods_are_one_series(db):
    for number in range(50):
        assert APIClient().generic("BREW%d" % number, "/api/health/").status_code == 405
    APIClient().generic("PATCH", "/api/health/")
    methods = method_series()
    assert "other" in methods and "PATCH" in methods
    assert not any(method.startswith("BREW") for method in methods)
    assert methods <= {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS", "other"}


@pytest.fixture
def text_log():
    """What the configured text format writes, from every logger, while the test runs."""
    (configured,) = [
        handler.formatter
        for handler in logging.getLogger().handlers
        if isinstance(handler.formatter, TextLineFormatter)  # the console's, as the settings make it
    ]
    written = io.StringIO()
    handler = logging.StreamHandler(written)
    handler.setFormatter(configured)
    logging.getLogger().addHandler(handler)
    yield written
    logging.getLogger().removeHandler(handler)


FORGED = "2026-12-24 00:00:00,000 INFO orbalt.requests [forged-id] GET /api/auth/me me 200 in 1.0 ms, 1 queries"


def test_a_forged_line_in_a_path_stays_one_escaped_line(db, text_log):
    path = "/api/webui/x%0D%0A" + FORGED.replace(" ", "%20") + "%1B[2J%E2%80%A8"
    assert APIClient().get(path).status_code == 404
    lines = [line.split(" ", 5) for line in text_log.getvalue().splitlines()]
    assert [(logger, request_id == "[forged-id]") for _, _, _, logger, request_id, _ in lines] == [
        ("orbalt.requests", False),
        ("django.request", False),  # "Not Found: <path>"
    ]
    line = lines[0][5]
    assert line.startswith("GET /api/webui/x\\r\\n" + FORGED + "\\x1b[2J\\u2028 unmatched 404 in ")


def test_a_traceback_keeps_its_lines_indented_and_escaped():
    formatter = TextLineFormatter("%(levelname)s %(message)s")
    try:
        raise ValueError("from the request:\r\n" + FORGED)
    except ValueError as error:
        record = logging.LogRecord("tests", logging.ERROR, __file__, 1, "failed: %s", (str(error),), True)
        record.exc_info = (type(error), error, error.__traceback__)
    first, *rest = formatter.format(record).split("\n")
    assert first == "ERROR failed: from the request:\\r\\n" + FORGED
    assert rest[0] == "    Traceback (most recent call last):"
    assert all(line.startswith("    ") for line in rest) and "    " + FORGED in rest
    assert not any("\r" in line for line in rest)
