"""The device cookie of sign-in: the mark a browser gets from signing in to an account.

A successful sign-in sets `broker_device`, signed with the secret key: it names the account (its
domain and user name, as a key) and the user's uuid, so that it matches neither a renamed user
nor another user later made under the same name, and carries a random id of its own, the device's
failure bucket. It is HttpOnly, SameSite=Strict, sent only to the sign-in path, Secure under
BROKER_HTTPS, and valid for BROKER_DEVICE_COOKIE_AGE seconds from that sign-in.
"""

import secrets

from django.conf import settings
from django.core import signing

from orbalt.api.throttling import account_key

COOKIE_NAME = "broker_device"
SALT = "orbalt.api.device_cookie"


def claimed_device(request, domain, username):
    """What the request's device cookie says of the account `domain`/`username`, if it names that
    account and is genuine and not expired: `(user uuid, device id)`, else None."""
    value = request.COOKIES.get(COOKIE_NAME)
    if not value:
        return None
    try:
        claim = signing.loads(value, salt=SALT, max_age=settings.BROKER_DEVICE_COOKIE_AGE)
    except signing.BadSignature:  # tampered, made with another key, or expired
        return None
    if not isinstance(claim, dict) or claim.get("account") != account_key(domain, username):
        return None
    user, device = claim.get("user"), claim.get("device")
    if not isinstance(user, str) or not isinstance(device, str):
        return None
    return user, device


def set_device_cookie(response, request, user, domain, username):
    """Give the browser a new device cookie of `user`, signed in as `domain`/`username`."""
    claim = {"account": account_key(domain, username), "user": str(user.uuid), "device": secrets.token_urlsafe(16)}
    response.set_cookie(
        COOKIE_NAME,
        signing.dumps(claim, salt=SALT),
        max_age=settings.BROKER_DEVICE_COOKIE_AGE,
        path=request.path.rstrip("/"),  # also sent to the same path with a slash
        secure=settings.BROKER_DEVICE_COOKIE_SECURE,
        httponly=True,
        samesite="Strict",
    )
