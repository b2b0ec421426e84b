"""Prometheus metrics of the API, served at `/metrics` to the addresses of BROKER_METRICS_ALLOWED.

With several worker processes (gunicorn), set PROMETHEUS_MULTIPROC_DIR to an empty directory
before the workers start: each worker then writes its samples there and `/metrics` answers their
sum, whichever worker serves it (see `broker/gunicorn_conf.py` for the hook that retires the
samples of a worker that exited).
"""

import logging
import os

from django.conf import settings
from django.db import DatabaseError
from django.http import HttpResponse, JsonResponse
from django.utils.translation import gettext as _
from prometheus_client import (
    CONTENT_TYPE_LATEST,
    REGISTRY,
    CollectorRegistry,
    Counter,
    Histogram,
    generate_latest,
    multiprocess,
)
from prometheus_client.core import GaugeMetricFamily

from orbalt.middleware import in_networks, networks, parse_address

REQUESTS = Counter("broker_http_requests", "Answered requests.", ["route", "method", "status"])
LATENCY = Histogram(
    "broker_http_request_duration_seconds",
    "Time to answer a request.",
    ["route"],
    buckets=(0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30),
)
QUERIES = Histogram(
    "broker_http_request_db_queries",
    "Database queries made by one request.",
    ["route"],
    buckets=(0, 1, 2, 5, 10, 20, 50, 100, 500, 1000),
)
QUERY_TIME = Histogram(
    "broker_http_request_db_seconds",
    "Time one request spent in database queries.",
    ["route"],
    buckets=(0.001, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10),
)
SIGN_INS = Counter("broker_signins", "Sign-in attempts by outcome.", ["outcome"])

logger = logging.getLogger(__name__)

SIGN_IN_ROUTE = "login"
SIGN_IN_OUTCOMES = {200: "success", 401: "failure", 429: "throttled"}


class MetricsMiddleware:
    """Counts each answered request by route, method and status, with its time and its queries.

    It sits inside `RequestContextMiddleware`, whose stats of the request it reads.
    """

    def __init__(self, get_response):
        self.get_response = get_response

    def __call__(self, request):
        response = self.get_response(request)
        stats = request.stats
        route = stats.route
        REQUESTS.labels(route, request.method, str(response.status_code)).inc()
        LATENCY.labels(route).observe(stats.elapsed())
        QUERIES.labels(route).observe(stats.queries)
        QUERY_TIME.labels(route).observe(stats.query_seconds)
        if route == SIGN_IN_ROUTE and response.status_code in SIGN_IN_OUTCOMES:
            SIGN_INS.labels(SIGN_IN_OUTCOMES[response.status_code]).inc()
        return response


class OpenTokensCollector:
    """The number of sign-in tokens that have not expired, read from the database at each scrape.

    With the database out of reach the gauge is left out, and the other metrics are still served.
    """

    def collect(self):
        from orbalt.models import AuthToken

        try:
            count = AuthToken.objects.live().count()
        except DatabaseError:
            logger.warning("open tokens not counted: the database is out of reach", exc_info=True)
            return
        yield GaugeMetricFamily("broker_open_tokens", "Sign-in tokens that have not expired.", value=count)


def _worker_samples():
    """Every worker's samples when they share a directory, else this process's own."""
    if not os.environ.get("PROMETHEUS_MULTIPROC_DIR"):
        return generate_latest(REGISTRY)
    registry = CollectorRegistry()
    multiprocess.MultiProcessCollector(registry)
    return generate_latest(registry)


def metrics_view(request):
    if not in_networks(parse_address(request.ip), networks(settings.BROKER_METRICS_ALLOWED)):
        return JsonResponse({"detail": _("Metrics are not served to this address.")}, status=403)
    tokens = CollectorRegistry()
    tokens.register(OpenTokensCollector())
    return HttpResponse(_worker_samples() + generate_latest(tokens), content_type=CONTENT_TYPE_LATEST)
