"""Two-factor sign-in: time-based one-time codes (RFC 6238: SHA-1, 6 digits, 30-second steps) and
single-use recovery codes.

The secret an authenticator app shares with the server is stored encrypted with a key made from
`BROKER_OTP_KEY`, so that a copy of the database alone does not give it away. Without that setting
the feature is off: nobody can enrol, and a code cannot be checked (recovery codes still work, since
only their hashes are kept).
"""

import base64
import hashlib
import logging
import secrets
import time

import pyotp
from cryptography.fernet import Fernet, InvalidToken
from django.conf import settings
from django.db import transaction
from django.utils.translation import gettext_lazy
from rest_framework import exceptions

from orbalt.models import RecoveryCode, SecondFactor

logger = logging.getLogger(__name__)

STEP_SECONDS = 30
RECOVERY_CODES = 10
# A code may come one step early or late: clocks drift, and typing takes time.
ACCEPTED_DRIFT = 1
RECOVERY_ALPHABET = "abcdefghijklmnopqrstuvwxyz234567"


class SecondFactorEnrolmentRequired(exceptions.PermissionDenied):
    """An operator whom the policy asks for a second factor, which it has not set up yet."""

    default_detail = gettext_lazy("Set up two-factor sign-in first.")
    default_code = "otp_enrolment_required"


def available():
    return bool(settings.BROKER_OTP_KEY)


def _cipher():
    key = hashlib.sha256(settings.BROKER_OTP_KEY.encode()).digest()
    return Fernet(base64.urlsafe_b64encode(key))


def _secret_of(factor):
    """The factor's secret in base32, or None when the configured key cannot open it."""
    if not available():
        return None
    try:
        return _cipher().decrypt(factor.encrypted_secret.encode()).decode()
    except InvalidToken:
        logger.error("the second-factor secret of user %s cannot be decrypted with BROKER_OTP_KEY", factor.user_id)
        return None


def _hash_recovery_code(code):
    return hashlib.sha256(normalized(code).encode()).hexdigest()


def normalized(code):
    """A code as typed, without the blanks and dashes people put into it, in lower case."""
    return "".join(str(code).split()).replace("-", "").lower()


def active_factor(user):
    return SecondFactor.objects.filter(user=user, active=True).first()


def is_active(user):
    return SecondFactor.objects.filter(user=user, active=True).exists()


def is_required(user):
    """Whether the policy (`BROKER_OTP_REQUIRED`) asks this operator for a second factor."""
    policy = settings.BROKER_OTP_REQUIRED
    if policy == "superusers":
        return bool(user.is_superuser)
    if policy == "admins":
        return bool(user.is_admin or user.is_superuser)
    return False


def enrolment_pending(user):
    """The operator must have a second factor and has none yet."""
    return is_required(user) and not is_active(user)


def start_enrolment(user):
    """Offer a new secret to `user`, replacing any that was offered and not confirmed: (secret, uri)."""
    secret = pyotp.random_base32()
    encrypted = _cipher().encrypt(secret.encode()).decode()
    SecondFactor.objects.update_or_create(
        user=user, defaults={"encrypted_secret": encrypted, "active": False, "last_step": 0}
    )
    account = "%s@%s" % (user.name, user.manager.name)
    uri = pyotp.TOTP(secret).provisioning_uri(name=account, issuer_name=settings.BROKER_OTP_ISSUER)
    return secret, uri


def current_step():
    return int(time.time()) // STEP_SECONDS


def _matching_step(secret, code):
    """The time step whose code `code` is, within the accepted drift, or None."""
    code = normalized(code)
    if len(code) != 6 or not code.isascii() or not code.isdigit():
        return None
    totp = pyotp.TOTP(secret)
    now = current_step()
    for step in range(now - ACCEPTED_DRIFT, now + ACCEPTED_DRIFT + 1):
        if secrets.compare_digest(totp.generate_otp(step), code):
            return step
    return None


def _use_step(factor, step):
    """Take the step as used; false when it (or a later one) already was, so a code is never taken twice."""
    return SecondFactor.objects.filter(pk=factor.pk, last_step__lt=step).update(last_step=step) == 1


def _use_one_time_code(factor, code):
    secret = _secret_of(factor)
    if secret is None:
        return False
    step = _matching_step(secret, code)
    return step is not None and _use_step(factor, step)


def _use_recovery_code(factor, code):
    used = RecoveryCode.objects.filter(factor=factor, code_hash=_hash_recovery_code(code)).delete()[0]
    return used == 1


def confirm_enrolment(user, code):
    """Activate the secret offered to `user` when `code` is its current code: the new recovery codes, else None."""
    with transaction.atomic():
        factor = SecondFactor.objects.select_for_update().filter(user=user, active=False).first()
        if factor is None or not _use_one_time_code(factor, code):
            return None
        factor.active = True
        factor.save(update_fields=["active"])
        codes = [new_recovery_code() for _ in range(RECOVERY_CODES)]
        RecoveryCode.objects.filter(factor=factor).delete()
        RecoveryCode.objects.bulk_create(RecoveryCode(factor=factor, code_hash=_hash_recovery_code(c)) for c in codes)
    return codes


def new_recovery_code():
    """Ten random letters and digits of base32 (50 bits), shown as two groups of five."""
    text = "".join(secrets.choice(RECOVERY_ALPHABET) for _ in range(10))
    return "%s-%s" % (text[:5], text[5:])


def verify(user, code):
    """Whether `code` is a current one-time code or an unused recovery code of the user's active factor.

    Either is used up by it."""
    factor = active_factor(user)
    if factor is None or not code:
        return False
    return _use_one_time_code(factor, code) or _use_recovery_code(factor, code)


def remove(user):
    """Turn the user's second factor off; true when it had one (active or offered)."""
    return SecondFactor.objects.filter(user=user).delete()[0] > 0
