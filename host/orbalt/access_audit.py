"""Audit entries of access: sign-ins, failed sign-ins, sessions ended and operations refused with 403.

They are entries of the audit trail beside the changes, written straight to `AuditEvent`.
"""

import logging

from django.db import DatabaseError
from rest_framework.views import APIView

from orbalt.models import AuditEvent
from tolvan.core.util.model import processUuid

logger = logging.getLogger(__name__)


def _field_text(name, value):
    """`value` as the audit field `name` can store it: text cut to the field's length, storable anywhere.

    What a client typed may hold NUL characters or lone surrogates, which no database stores.
    """
    text = str(value or "").replace("\x00", "\ufffd")
    text = text.encode("utf-8", "replace").decode("utf-8")
    return text[: AuditEvent._meta.get_field(name).max_length]


def _record(**fields):
    return AuditEvent.objects.create(**{name: _field_text(name, value) for name, value in fields.items()})


def record_sign_in(request, domain, username, user):
    """Record a sign-in to `domain` as `username` (both as typed): made when `user` is the one signed in, else failed.

    The password is never part of it.
    """
    return _record(
        operator_domain=domain,
        operator=username,
        client_ip=getattr(request, "ip", ""),
        object_class="User",
        object_id=user.uuid if user is not None else "",
        object_name=username,
        action=AuditEvent.SIGN_IN_ACTION if user is not None else AuditEvent.SIGN_IN_FAILED_ACTION,
        route="%s %s" % (request.method, request.path),
    )


def record_sessions_ended(request, user, which):
    """Record that the operator of `request` ended sessions of `user`: `which` of them ("one",
    "others": all but the operator's current one, "all")."""
    operator = request.user
    return _record(
        operator_domain=operator.manager.name,
        operator=operator.name,
        client_ip=getattr(request, "ip", ""),
        object_class="User",
        object_id=user.uuid,
        object_type=which,
        object_name=user.name,
        action=AuditEvent.SESSIONS_ENDED_ACTION,
        route="%s %s" % (request.method, request.path),
    )


def refusal_target(view_class, route_kwargs):
    """The class name and uuid of what a refused request aimed at: the record of the route, else its domain."""
    if route_kwargs.get("uuid"):
        model = getattr(view_class, "model", None)
        return (model.__name__ if model is not None else ""), processUuid(route_kwargs["uuid"])
    if route_kwargs.get("auth_uuid"):
        return "Authenticator", route_kwargs["auth_uuid"].lower()
    return "", ""


def record_refusal(request):
    """Record that the operator of `request` was refused the operation of its route."""
    user = getattr(request, "user", None)
    manager = getattr(user, "manager", None)
    match = request.resolver_match
    object_class, object_id = refusal_target(getattr(match.func, "cls", None), match.kwargs)
    return _record(
        operator_domain=getattr(manager, "name", ""),
        operator=getattr(user, "name", ""),
        client_ip=getattr(request, "ip", ""),
        object_class=object_class,
        object_id=object_id,
        object_name="",
        action=AuditEvent.REFUSED_ACTION,
        route="%s %s" % (request.method, request.path),
    )


def is_api_operation(request):
    """True when the request was routed to a view of the API (not, say, to the metrics page)."""
    match = getattr(request, "resolver_match", None)
    view_class = getattr(getattr(match, "func", None), "cls", None)
    return isinstance(view_class, type) and issubclass(view_class, APIView)


class RefusalAuditMiddleware:
    """Records every operation of the API answered 403, whether a guard or the operation itself refused it.

    It sits after the views' own transactions, so the entry stays even when a change is rolled back.
    """

    def __init__(self, get_response):
        self.get_response = get_response

    def __call__(self, request):
        response = self.get_response(request)
        if response.status_code == 403 and is_api_operation(request):
            try:
                record_refusal(request)
            except DatabaseError:
                # The refusal is answered all the same; the trail misses it, and the log says so.
                logger.exception("could not record the refusal of %s %s", request.method, request.path)
        return response
