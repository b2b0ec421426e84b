"""How errors are answered: always JSON, never a page or a traceback."""

import sys

from django.core.exceptions import RequestDataTooBig
from django.db import InterfaceError, OperationalError
from django.http import JsonResponse
from django.utils.translation import gettext as _
from django.utils.translation import gettext_lazy
from rest_framework import exceptions, status
from rest_framework.response import Response
from rest_framework.views import exception_handler

from orbalt.second_factor import SecondFactorEnrolmentRequired
from tolvan.REST import ResponseError

# The database cannot be reached (refused, dropped or timed-out connections): the server's trouble,
# answered 503 so that clients and load balancers try again.
UNREACHABLE_DATABASE = (OperationalError, InterfaceError)
# Seconds a client is asked to wait before trying again when the database is out of reach.
UNREACHABLE_RETRY_AFTER = "5"


class BodyTooLarge(exceptions.APIException):
    """A body larger than DATA_UPLOAD_MAX_MEMORY_SIZE."""

    status_code = status.HTTP_413_REQUEST_ENTITY_TOO_LARGE
    default_detail = gettext_lazy("The request body is too large.")
    default_code = "body_too_large"


def api_exception_handler(exc, context):
    """DRF's handler, and the broker's `ResponseError` answered 400 with its text as a bare string."""
    if isinstance(exc, ResponseError):
        return Response(str(exc), status=status.HTTP_400_BAD_REQUEST)
    if isinstance(exc, SecondFactorEnrolmentRequired):
        return Response({"detail": str(exc.detail), "otp_enrolment_required": True}, status=exc.status_code)
    if isinstance(exc, RequestDataTooBig):
        exc = BodyTooLarge()
    return exception_handler(exc, context)


def detail(message, status_code):
    return JsonResponse({"detail": message}, status=status_code)


def server_error(request, *args, **kwargs):
    """The answer to an uncaught error (already logged with its traceback by Django): 503 when the
    database cannot be reached, otherwise 500. Neither carries the error's text."""
    error = sys.exc_info()[1]
    if isinstance(error, UNREACHABLE_DATABASE):
        answer = detail(_("The database is not available at the moment; try again shortly."), 503)
        answer["Retry-After"] = UNREACHABLE_RETRY_AFTER
        return answer
    return detail(_("A server error occurred."), 500)


def bad_request(request, exception, *args, **kwargs):
    if isinstance(exception, RequestDataTooBig):
        return detail(BodyTooLarge.default_detail, BodyTooLarge.status_code)
    return detail(_("Bad request."), 400)


def permission_denied(request, exception, *args, **kwargs):
    return detail(_("You do not have permission to perform this action."), 403)


def page_not_found(request, exception, *args, **kwargs):
    return detail(_("Not found."), 404)
