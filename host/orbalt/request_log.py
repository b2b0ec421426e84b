"""Request-scoped logging: a request id on every answer and log line, slow requests, JSON lines.

Every request gets an id: the `X-Request-ID` a trusted proxy sends, or a new one. It goes back in
the answer's `X-Request-ID` header, and every log record made while the request runs carries it
(with the route and the operator), whichever logger makes it and whichever handler writes it.
"""

import contextvars
import json
import logging
import re
import time
import uuid
from dataclasses import dataclass, field

from django.conf import settings
from django.core.signals import request_finished
from django.db import connection
from django.dispatch import receiver

from orbalt.middleware import in_networks, networks, parse_address

request_logger = logging.getLogger("orbalt.requests")

# What a proxy may hand us as a request id: short, printable, nothing that could split a log line.
_REQUEST_ID = re.compile(r"^[A-Za-z0-9._:@/+=-]{1,128}$")


def route_name(request):
    """The URL name of the route that answers the request ("unmatched" when none does)."""
    match = getattr(request, "resolver_match", None)
    return match.view_name if match and match.view_name else "unmatched"


def operator_name(request):
    """The signed-in operator as name@domain, once the request is authenticated."""
    user = getattr(request, "user", None)
    if user is None or not getattr(user, "is_authenticated", False):
        return "-"
    return "%s@%s" % (user.name, user.manager.name)


@dataclass
class RequestStats:
    """What is known of the request being served: its id, route, operator and database work."""

    request: object
    request_id: str
    started: float = field(default_factory=time.perf_counter)
    queries: int = 0
    query_seconds: float = 0.0

    @property
    def route(self):
        return route_name(self.request)

    @property
    def operator(self):
        return operator_name(self.request)

    def elapsed(self):
        return time.perf_counter() - self.started

    def count_query(self, execute, sql, params, many, context):
        started = time.perf_counter()
        try:
            return execute(sql, params, many, context)
        finally:
            self.queries += 1
            self.query_seconds += time.perf_counter() - started


_current = contextvars.ContextVar("broker_request", default=None)


def current_request():
    """The stats of the request this thread is serving, or None outside a request."""
    return _current.get()


@receiver(request_finished)
def _forget_request(**kwargs):
    _current.set(None)


def install_record_factory():
    """Make every log record carry the request id, route and operator of the current request."""
    make_record = logging.getLogRecordFactory()
    if getattr(make_record, "adds_request_context", False):
        return

    def record_with_request(*args, **kwargs):
        record = make_record(*args, **kwargs)
        stats = _current.get()
        record.request_id = stats.request_id if stats else "-"
        record.route = stats.route if stats else "-"
        record.operator = stats.operator if stats else "-"
        return record

    record_with_request.adds_request_context = True
    logging.setLogRecordFactory(record_with_request)


class RequestContextMiddleware:
    """Gives each request its id, counts its queries, and logs its end (a warning when slow)."""

    def __init__(self, get_response):
        self.get_response = get_response
        self.trusted = networks(settings.BROKER_TRUSTED_PROXIES)
        self.slow_seconds = settings.BROKER_SLOW_REQUEST_MS / 1000

    def __call__(self, request):
        stats = RequestStats(request, self.request_id(request))
        request.stats = stats
        # Kept until the answer is closed: Django logs 4xx answers after the middleware returns.
        _current.set(stats)
        with connection.execute_wrapper(stats.count_query):
            response = self.get_response(request)
        response["X-Request-ID"] = stats.request_id
        self.log_end(request, response, stats)
        return response

    def request_id(self, request):
        offered = request.META.get("HTTP_X_REQUEST_ID", "")
        from_proxy = in_networks(parse_address(request.META.get("REMOTE_ADDR", "")), self.trusted)
        if from_proxy and _REQUEST_ID.match(offered):
            return offered
        return uuid.uuid4().hex

    def log_end(self, request, response, stats):
        duration = stats.elapsed()
        details = {"status": response.status_code, "duration": round(duration * 1000, 1), "queries": stats.queries}
        request_logger.info(
            "%s %s %s %d in %.1f ms, %d queries",
            request.method,
            request.path,
            stats.route,
            response.status_code,
            details["duration"],
            stats.queries,
            extra=details,
        )
        if duration >= self.slow_seconds:
            request_logger.warning(
                "slow request: %s took %.1f ms with %d queries (request %s)",
                stats.route,
                details["duration"],
                stats.queries,
                stats.request_id,
                extra=details,
            )


# Control characters (C0, DEL, C1) and the Unicode line and paragraph separators.
_CONTROL = re.compile(r"[\x00-\x1f\x7f-\x9f\u2028\u2029]")


def escape_controls(text):
    """`text` with every control character written as an escape (`\\n`, `\\x1b`, `\\u2028`): one line."""
    return _CONTROL.sub(lambda found: found.group().encode("unicode_escape").decode("ascii"), text)


class TextLineFormatter(logging.Formatter):
    """The readable text format, in which nothing a client sent can start a line of its own.

    The message (request paths, host names and whatever else it quotes) has its control characters
    escaped. A traceback keeps its lines, each indented, so that no line of it passes for a record.
    """

    def formatMessage(self, record):
        record.message = escape_controls(record.message)  # set anew by every format()
        return super().formatMessage(record)

    def format(self, record):
        line, _, details = super().format(record).partition("\n")
        if not details:
            return line
        return line + "".join("\n    " + escape_controls(detail) for detail in details.split("\n"))


class JsonLineFormatter(logging.Formatter):
    """One JSON object a line: time, level, logger, message, and the request's context."""

    def format(self, record):
        line = {
            "time": self.formatTime(record, "%Y-%m-%dT%H:%M:%S") + ".%03dZ" % record.msecs,
            "level": record.levelname,
            "logger": record.name,
            "message": record.getMessage(),
            "request_id": getattr(record, "request_id", "-"),
            "route": getattr(record, "route", "-"),
            "operator": getattr(record, "operator", "-"),
            "status": getattr(record, "status", None),
            "duration_ms": getattr(record, "duration", None),
        }
        if record.exc_info:
            line["exception"] = self.formatException(record.exc_info)
        return json.dumps(line, ensure_ascii=False)


JsonLineFormatter.converter = time.gmtime
