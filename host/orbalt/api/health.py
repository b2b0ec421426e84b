"""The health route of load balancers: is this instance able to answer?"""

import logging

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
        if database_reachable():
            return Response({"status": "ok"}, headers={"Cache-Control": "no-store"})
        return Response(
            {"status": "unavailable"},
            status=status.HTTP_503_SERVICE_UNAVAILABLE,
            headers={"Cache-Control": "no-store", "Retry-After": "5"},
        )
