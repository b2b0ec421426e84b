"""The health route of load balancers: is this instance able to answer?"""

import logging
import threading
from concurrent.futures import Future

from django.db import DatabaseError, connection
from drf_spectacular.utils import OpenApiResponse, extend_schema, inline_serializer
from rest_framework import serializers, status
from rest_framework.response import Response
from rest_framework.views import APIView

from orbalt.statement_deadline import statement_deadline

logger = logging.getLogger(__name__)

# Seconds the health query may take on an open connection: with the connection timeout (2 s by
# default) the answer comes within 3 s even when the database is out of reach.
HEALTH_QUERY_SECONDS = 0.8

HEALTH_ANSWER = inline_serializer("Health", {"status": serializers.CharField(help_text='"ok" or "unavailable"')})


def database_reachable():
    """True when the database answers a trivial query; the reason it does not goes to the log."""
    try:
        with statement_deadline(HEALTH_QUERY_SECONDS), connection.cursor() as cursor:
            cursor.execute("SELECT 1")
            cursor.fetchone()
    except DatabaseError:
        logger.exception("health check: the database is unreachable")
        return False
    return True


class SharedCheck:
    """The database check of the health polls, one at a time in a process: a poll that comes while
    one runs takes its outcome rather than starting another, so that polls that come together are
    all answered within the bound of one check."""

    def __init__(self):
        self._lock = threading.Lock()
        self._running = None

    def __call__(self):
        with self._lock:
            running, mine = self._running, self._running is None
            if mine:
                running = self._running = Future()
        if not mine:
            return running.result()
        reachable = False
        try:
            reachable = database_reachable()
        finally:
            with self._lock:
                self._running = None
            running.set_result(reachable)
        return reachable


database_check = SharedCheck()


class HealthView(APIView):
    """Answers whether the instance can serve: no sign-in, no throttling, nothing about the data."""

    authentication_classes = []
    permission_classes = []
    throttle_classes = []

    @extend_schema(
        responses={
            200: OpenApiResponse(HEALTH_ANSWER, description='The database answers: `{"status": "ok"}`.'),
            503: OpenApiResponse(HEALTH_ANSWER, description='The database does not: `{"status": "unavailable"}`.'),
        },
        auth=[],
        description="Whether this instance can serve, for load balancers. Needs no sign-in.",
    )
    def get(self, request, format=None):
        if database_check():
            return Response({"status": "ok"}, headers={"Cache-Control": "no-store"})
        return Response(
            {"status": "unavailable"},
            status=status.HTTP_503_SERVICE_UNAVAILABLE,
            headers={"Cache-Control": "no-store", "Retry-After": "5"},
        )
