"""Request middleware of the web layer."""

import ipaddress

from django.conf import settings
from django.http import JsonResponse
from django.utils.translation import gettext as _


def networks(entries):
    """The networks that a setting lists as addresses or networks."""
    return [ipaddress.ip_network(entry.strip(), strict=False) for entry in entries if entry.strip()]


def parse_address(text):
    """The IP address `text` holds, or None."""
    try:
        return ipaddress.ip_address(text.strip())
    except ValueError:
        return None


def in_networks(address, listed):
    """True when `address` (None for no valid address) lies in one of the `listed` networks."""
    return address is not None and any(address in network for network in listed)


# A forwarded hop that is no address is kept as text, cut to this length (the audit trail's).
MAX_UNPARSED_HOP = 64


class ClientAddressMiddleware:
    """Puts the client address on the request as `ip`.

    `X-Forwarded-For` is believed only when the peer is one of the trusted proxies; then the
    address is the nearest hop, from the right, that is not itself a trusted proxy. A hop that is
    no address (`203.0.113.9:4711`, `[2001:db8::1]`, `unknown`) ends the walk: the request counts
    as coming from that text, an address that no setting lists, never from the proxy that passed it.

    `X-Forwarded-Proto` is dropped unless a trusted proxy sent it, so that only a proxy can say
    that a request came over HTTPS. It sits before `SecurityMiddleware`, which reads it.
    """

    def __init__(self, get_response):
        self.get_response = get_response
        self.trusted = networks(settings.BROKER_TRUSTED_PROXIES)

    def __call__(self, request):
        if not self.is_trusted(parse_address(request.META.get("REMOTE_ADDR", ""))):
            request.META.pop("HTTP_X_FORWARDED_PROTO", None)
        request.ip = self.client_address(request)
        return self.get_response(request)

    def is_trusted(self, address):
        return in_networks(address, self.trusted)

    def client_address(self, request):
        peer = request.META.get("REMOTE_ADDR", "")
        if not self.is_trusted(parse_address(peer)):
            return peer
        hops = [hop.strip() for hop in request.META.get("HTTP_X_FORWARDED_FOR", "").split(",") if hop.strip()]
        client = peer
        for hop in reversed(hops):
            address = parse_address(hop)
            if address is None:
                return hop[:MAX_UNPARSED_HOP]
            client = str(address)
            if not self.is_trusted(address):
                break
        return client


class RejectNulMiddleware:
    """Answers 400 to a NUL character in the path or in a query value: no database stores one."""

    def __init__(self, get_response):
        self.get_response = get_response

    def __call__(self, request):
        if "\x00" in request.path or any(self.has_nul(key, values) for key, values in request.GET.lists()):
            return JsonResponse(_("Null characters are not allowed."), status=400, safe=False)
        return self.get_response(request)

    @staticmethod
    def has_nul(key, values):
        return "\x00" in key or any("\x00" in value for value in values)
