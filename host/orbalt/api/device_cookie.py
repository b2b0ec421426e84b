"""The device cookie of sign-in: the mark a browser gets from signing in to an account.

A successful sign-in sets `broker_device`, signed with the secret key: it names the account (its
domain and user name, as a key) and the user's uuid, so that it matches neither a renamed user
nor another user later made under the same name; it carries a mark of the password it was issued
under, so that a changed or reset password voids it; and it carries the random id of its device,
a `SignInDevice` of the user. A user keeps at most BROKER_DEVICE_COOKIES_PER_ACCOUNT devices (a new
one drops the least recently used, whose cookie then matches nothing), and a browser that signs in
again keeps its device. The first device issued has a failure allowance of its own; the others
share one (`failure_bucket`). The cookie is HttpOnly, SameSite=Strict, sent only to the sign-in
path, Secure under BROKER_HTTPS, and valid for BROKER_DEVICE_COOKIE_AGE seconds from the sign-in
that last set it.
"""

import datetime
import secrets

from django.conf import settings
from django.core import signing
from django.db import transaction
from django.utils import timezone
from django.utils.crypto import salted_hmac

from orbalt.api.throttling import account_key
from orbalt.models import SignInDevice

COOKIE_NAME = "broker_device"
SALT = "orbalt.api.device_cookie"
# The devices past the first share this failure bucket.
SHARED_BUCKET = "shared"


def password_mark(user):
    """A mark of the password (its stored hash) that `user` has now; another password has another."""
    return salted_hmac(SALT + ".password", user.password, algorithm="sha256").hexdigest()[:32]


def claimed_device(request, domain, username):
    """What the request's device cookie says of the account `domain`/`username`, if it names that
    account and is genuine and not expired: `(user uuid, device id, password mark)`, else None."""
    value = request.COOKIES.get(COOKIE_NAME)
    if not value:
        return None
    try:
        claim = signing.loads(value, salt=SALT, max_age=settings.BROKER_DEVICE_COOKIE_AGE)
    except signing.BadSignature:  # tampered, made with another key, or expired
        return None
    if not isinstance(claim, dict) or claim.get("account") != account_key(domain, username):
        return None
    fields = claim.get("user"), claim.get("device"), claim.get("password")
    if not all(isinstance(field, str) for field in fields):
        return None
    return fields


def live_devices(user):
    """The user's devices whose cookies may still be valid, first issued first."""
    used_since = timezone.now() - datetime.timedelta(seconds=settings.BROKER_DEVICE_COOKIE_AGE)
    return SignInDevice.objects.filter(user=user, last_used__gte=used_since)


def known_device(user, claim):
    """The device id of the claim when it is a live device of `user` and the password it was issued
    under is still the user's, else None."""
    user_uuid, device, mark = claim
    if user_uuid != str(user.uuid) or not secrets.compare_digest(mark, password_mark(user)):
        return None
    return device if live_devices(user).filter(device=device).exists() else None


def failure_bucket(user, device):
    """The failure bucket of a device of `user`: its own for the first device issued, else the shared one."""
    first = live_devices(user).values_list("device", flat=True).first()
    return device if device == first else SHARED_BUCKET


def device_for_sign_in(user, device=None):
    """The device id that a sign-in of `user` hands out: `device` (the browser's own, still valid)
    renewed, or a new one, dropping the least recently used beyond the account's bound."""
    now = timezone.now()
    if device is not None and SignInDevice.objects.filter(user=user, device=device).update(last_used=now):
        return device
    with transaction.atomic():
        created = SignInDevice.objects.create(user=user, device=secrets.token_urlsafe(16), issued=now, last_used=now)
        kept = SignInDevice.objects.filter(user=user).order_by("-last_used", "-id")
        stale = kept.values_list("pk", flat=True)[settings.BROKER_DEVICE_COOKIES_PER_ACCOUNT :]
        SignInDevice.objects.filter(pk__in=list(stale)).delete()
    return created.device


def set_device_cookie(response, request, user, domain, username, device=None):
    """Give the browser a device cookie of `user`, signed in as `domain`/`username`: of its own
    device `device` when it had one, else of a new one."""
    claim = {
        "account": account_key(domain, username),
        "user": str(user.uuid),
        "device": device_for_sign_in(user, device),
        "password": password_mark(user),
    }
    response.set_cookie(
        COOKIE_NAME,
        signing.dumps(claim, salt=SALT),
        max_age=settings.BROKER_DEVICE_COOKIE_AGE,
        path=request.path.rstrip("/"),  # also sent to the same path with a slash
        secure=settings.BROKER_DEVICE_COOKIE_SECURE,
        httponly=True,
        samesite="Strict",
    )
