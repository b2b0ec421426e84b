"""Audit entries of access: sign-ins, failed and throttled sign-ins, sessions ended, second factors,
and operations refused with 403.

They are entries of the audit trail beside the changes, written straight to `AuditEvent`. All but
the successful sign-in can come in floods, so their repeats within a minute are counted on one
entry (`AuditEvent.count`) rather than stored one row each; and failed or throttled sign-ins are
bounded per client address too, whatever names they try (`_record_bounded_per_address`).
"""

import hashlib
import json
import logging

from django.core.cache import cache
from django.db import DatabaseError, connection
from django.utils import timezone
from rest_framework.exceptions import APIException
from rest_framework.views import APIView

from orbalt.audit_domain import event_domain, route_domain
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


def _repeats_bucket(fields, moment):
    """The name of the bucket that an entry of these values falls in during the minute of `moment`."""
    key = json.dumps([moment.strftime("%Y-%m-%dT%H:%M"), sorted(fields.items())], ensure_ascii=True)
    return hashlib.sha256(key.encode()).hexdigest()


def _record_repeatable(sample=False, **fields):
    """Record an entry, or count one more on the entry of the same values made within this minute.

    One statement: the database's unique bucket settles concurrent requests, whichever inserts first.
    With `sample`, a repeat also adds its `object_name` to the entry's, as long as there is room.
    """
    fields = {name: _field_text(name, value) for name, value in fields.items()}
    now = timezone.now()
    # A sampled entry is one whatever names its repeats carry.
    kept = {name: value for name, value in fields.items() if not (sample and name == "object_name")}
    entry = AuditEvent(created=now, count=1, repeats=_repeats_bucket(kept, now), **fields)
    stored = [field for field in AuditEvent._meta.concrete_fields if not field.primary_key]
    quote = connection.ops.quote_name
    table = quote(AuditEvent._meta.db_table)
    count = quote(AuditEvent._meta.get_field("count").column)
    updates = "%s = %s.%s + 1" % (count, table, count)
    if sample:
        name = quote(AuditEvent._meta.get_field("object_name").column)
        room = AuditEvent._meta.get_field("object_name").max_length
        updates += (
            ", %(name)s = CASE WHEN LENGTH(%(table)s.%(name)s) + LENGTH(excluded.%(name)s) + 2 <= %(room)d"
            " THEN %(table)s.%(name)s || ', ' || excluded.%(name)s ELSE %(table)s.%(name)s END"
        ) % {"name": name, "table": table, "room": room}
    sql = "INSERT INTO %s (%s) VALUES (%s) ON CONFLICT (%s) DO UPDATE SET %s" % (
        table,
        ", ".join(quote(field.column) for field in stored),
        ", ".join(["%s"] * len(stored)),
        quote(AuditEvent._meta.get_field("repeats").column),
        updates,
    )
    values = [field.get_db_prep_save(getattr(entry, field.attname), connection) for field in stored]
    with connection.cursor() as cursor:
        cursor.execute(sql, values)


# Entries of failed or throttled sign-ins that one client address makes of its own within a minute;
# past them, its further ones that minute are counted on one entry of the address, whatever accounts
# they name (a sample of the names tried is kept on it).
ADDRESS_ENTRIES_PER_MINUTE = 5
ADDRESS_ENTRY = "address"


def _record_bounded_per_address(**fields):
    """Record an entry of a failed or throttled sign-in, bounded per client address and minute: one
    that repeats an entry of this minute counts on it; a new one is an entry of its own while the
    address has fewer than ADDRESS_ENTRIES_PER_MINUTE this minute, else it counts on the address's."""
    now = timezone.now()
    minute = now.strftime("%Y-%m-%dT%H:%M")
    own = "audit_entry_%s" % _repeats_bucket({name: _field_text(name, value) for name, value in fields.items()}, now)
    if not cache.get(own):
        address = "audit_address_%s_%s" % (hashlib.sha256(str(fields["client_ip"]).encode()).hexdigest(), minute)
        cache.add(address, 0, 120)
        try:
            made = cache.incr(address)
        except ValueError:  # expired in between
            made = 1
        if made > ADDRESS_ENTRIES_PER_MINUTE:
            fields.update(operator_domain="", operator="", object_type=ADDRESS_ENTRY)
            return _record_repeatable(sample=True, **fields)
        cache.set(own, 1, 120)
    return _record_repeatable(**fields)


def record_sign_in(request, domain, username, user):
    """Record a sign-in to `domain` as `username` (both as typed): made when `user` is the one signed in, else failed.

    The password is never part of it. Failures of one account from one address within a minute are one entry.
    """
    record = _record if user is not None else _record_bounded_per_address
    return record(
        operator_domain=domain,
        operator=username,
        client_ip=getattr(request, "ip", ""),
        object_class="User",
        object_id=user.uuid if user is not None else "",
        object_name=username,
        action=AuditEvent.SIGN_IN_ACTION if user is not None else AuditEvent.SIGN_IN_FAILED_ACTION,
        route="%s %s" % (request.method, request.path),
        domain=user.manager.uuid if user is not None else "",
    )


def _record_account_event(request, user, action, operator=None, object_type=""):
    """Record an event of `user`'s account done by the operator of `request` (or by `operator`)."""
    operator = operator or request.user
    record = _record_repeatable if action == AuditEvent.OTP_FAILED_ACTION else _record
    return record(
        operator_domain=operator.manager.name,
        operator=operator.name,
        client_ip=getattr(request, "ip", ""),
        object_class="User",
        object_id=user.uuid,
        object_type=object_type,
        object_name=user.name,
        action=action,
        route="%s %s" % (request.method, request.path),
        domain=event_domain("User", user.uuid, user),
    )


def record_second_factor(request, user, action, operator=None):
    """Record an event of `user`'s second factor (`action`): its enrolment or removal by the operator
    of `request`, or a sign-in of `user` itself whose password was right and whose code was not
    (repeats of which within a minute are one counted entry, as failed sign-ins are)."""
    return _record_account_event(request, user, action, operator=operator)


def record_sessions_ended(request, user, which):
    """Record that the operator of `request` ended sessions of `user`: `which` of them ("one",
    "others": all but the operator's current one, "all")."""
    return _record_account_event(request, user, AuditEvent.SESSIONS_ENDED_ACTION, object_type=which)


def record_lock_out_lifted(request, user):
    """Record that the operator of `request` lifted the sign-in lock-out of `user`."""
    return _record_account_event(request, user, AuditEvent.LOCK_OUT_LIFTED_ACTION)


def refusal_target(view_class, route_kwargs):
    """The class name and uuid of what a refused request aimed at: the record of the route, else its domain."""
    if route_kwargs.get("uuid"):
        model = getattr(view_class, "model", None)
        return (model.__name__ if model is not None else ""), processUuid(route_kwargs["uuid"])
    if route_kwargs.get("auth_uuid"):
        return "Authenticator", route_kwargs["auth_uuid"].lower()
    return "", ""


def record_throttled_sign_in(request):
    """Record a sign-in answered 429: the account as typed and the address, counted once a minute."""
    record_throttled_check(request, *typed_account(request))


def record_throttled_check(request, domain, username):
    """Record a check of the password or a code of the account `domain`/`username` answered 429, at
    the sign-in or on a route that checks them again; counted once a minute.

    The answer is 429 all the same when the entry cannot be stored; the log says so.
    """
    try:
        _record_bounded_per_address(
            operator_domain=domain,
            operator=username,
            client_ip=getattr(request, "ip", ""),
            object_class="User",
            object_id="",
            object_name=username,
            action=AuditEvent.SIGN_IN_THROTTLED_ACTION,
            route="%s %s" % (request.method, request.path),
        )
    except DatabaseError:
        logger.exception("could not record the throttled sign-in from %s", getattr(request, "ip", ""))


def typed_account(request):
    """The domain and user name a sign-in request carries, as typed; empty when its body has none."""
    try:
        data = request.data
    except APIException:  # a body that does not parse names no account
        return "", ""
    if not isinstance(data, dict):
        return "", ""
    return data.get("domain", ""), data.get("username", "")


def record_refusal(request):
    """Record that the operator of `request` was refused the operation of its route.

    Refusals of one operator on one route from one address within a minute are one entry.
    """
    user = getattr(request, "user", None)
    manager = getattr(user, "manager", None)
    match = request.resolver_match
    object_class, object_id = refusal_target(getattr(match.func, "cls", None), match.kwargs)
    return _record_repeatable(
        operator_domain=getattr(manager, "name", ""),
        operator=getattr(user, "name", ""),
        client_ip=getattr(request, "ip", ""),
        object_class=object_class,
        object_id=object_id,
        object_name="",
        action=AuditEvent.REFUSED_ACTION,
        route="%s %s" % (request.method, request.path),
        domain=route_domain(request),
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
