from rest_framework import status
from rest_framework.response import Response
from rest_framework.views import exception_handler

from tolvan.REST import ResponseError


def api_exception_handler(exc, context):
    """DRF's handler, and the broker's `ResponseError` answered 400 with its text as a bare string."""
    if isinstance(exc, ResponseError):
        return Response(str(exc), status=status.HTTP_400_BAD_REQUEST)
    return exception_handler(exc, context)
