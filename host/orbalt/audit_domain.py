"""The domain an audit entry is about, so that an operator with a scope reads only its domains' entries."""

from orbalt.request_log import current_request
from tolvan.core.util.model import processUuid


def route_domain(request=None):
    """The uuid of the domain that the route of `request` (by default, of the request being served)
    names, else ""."""
    if request is None:
        request = getattr(current_request(), "request", None)
    match = getattr(request, "resolver_match", None)
    domain_uuid = match.kwargs.get("auth_uuid", "") if match is not None else ""
    return processUuid(domain_uuid.lower())[:64] if domain_uuid else ""


def event_domain(object_class, object_id, user=None):
    """The domain of an entry about the record `object_class`/`object_id`: a domain is its own; a
    user's or group's is the route's (records are found only in the domain their route names), or
    else that of `user` when it is given."""
    if object_class == "Authenticator":
        return str(object_id or "")[:64]
    domain_uuid = route_domain()
    if domain_uuid or user is None:
        return domain_uuid
    return user.manager.uuid
