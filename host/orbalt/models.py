"""Records of the web layer: permission codes, the audit trail and sign-in tokens."""

import hashlib
import secrets

from django.db import models
from django.utils import timezone

from tolvan.models import User


class UserPermission(models.TextChoices):
    """Permission codes that roles grant to operators."""

    AUTHENTICATOR_VIEW = "authenticator_view"
    AUTHENTICATOR_GROUP_MANAGE = "authenticator_group_manage"
    AUTHENTICATOR_USER_MANAGE = "authenticator_user_manage"
    USER_ROLES_MANAGE = "user_roles_manage"
    DEPLOYED_SERVICE_VIEW = "deployed_service_view"
    PROVIDER_VIEW = "provider_view"


class AuditEvent(models.Model):
    """One entry of the audit trail.

    Reads, creations, changes and deletions of records come from the views. Access has entries of
    its own: a sign-in (`SIGN_IN_ACTION`), a failed one (`SIGN_IN_FAILED_ACTION`), one answered 429
    (`SIGN_IN_THROTTLED_ACTION`), all with the domain and user name as typed, and an operation
    refused with 403 (`REFUSED_ACTION`), with the route and the uuid of its target.

    Access entries that repeat within a minute (the same failed or throttled sign-in, the same
    refusal: every value alike) are one entry whose `count` says how many there were; `repeats`
    names that minute's bucket, so the database keeps it to one row. Other entries count 1 and have
    no bucket. The second factor has entries for its enrolment, its removal (the operator is who
    removed it) and sign-ins whose password was right and code wrong.
    """

    SIGN_IN_ACTION = "sign_in"
    SIGN_IN_FAILED_ACTION = "sign_in_failed"
    SIGN_IN_THROTTLED_ACTION = "sign_in_throttled"
    REFUSED_ACTION = "refused"
    OTP_ENROLLED_ACTION = "otp_enrolled"
    OTP_REMOVED_ACTION = "otp_removed"
    OTP_FAILED_ACTION = "otp_failed"

    created = models.DateTimeField(default=timezone.now, db_index=True)
    operator_domain = models.CharField(max_length=128)
    operator = models.CharField(max_length=128)
    client_ip = models.CharField(max_length=64)
    object_class = models.CharField(max_length=64)
    object_id = models.CharField(max_length=64)
    object_type = models.CharField(max_length=32, blank=True)
    object_name = models.CharField(max_length=256)
    action = models.CharField(max_length=32)
    route = models.CharField(max_length=512, blank=True, default="")
    count = models.PositiveIntegerField(
        default=1,
        help_text="How many times it happened: the same refusal, failed or throttled sign-in within one minute "
        "(same operator, address and route) is one entry.",
    )
    repeats = models.CharField(max_length=64, unique=True, null=True, blank=True, editable=False)

    class Meta:
        ordering = ("-created", "-id")

    def values(self):
        """The eight values of the event, in the order they were recorded."""
        return (
            self.operator_domain,
            self.operator,
            self.client_ip,
            self.object_class,
            self.object_id,
            self.object_type,
            self.object_name,
            self.action,
        )


def hash_token(key):
    return hashlib.sha256(key.encode()).hexdigest()


class AuthToken(models.Model):
    """A sign-in token. Only its hash is stored; the key itself is shown once, at sign-in."""

    key_hash = models.CharField(max_length=64, unique=True)
    user = models.ForeignKey(User, on_delete=models.CASCADE, related_name="tokens")
    created = models.DateTimeField(default=timezone.now)

    @classmethod
    def issue(cls, user):
        """Store a new token for `user` and give back its key."""
        key = secrets.token_urlsafe(32)
        cls.objects.create(key_hash=hash_token(key), user=user)
        return key


class SecondFactor(models.Model):
    """An operator's time-based one-time code generator, as its authenticator app holds it.

    The secret is kept encrypted (see `orbalt.second_factor`). It is active once the operator has
    confirmed it with a first code; until then it is only offered. `last_step` is the time step of
    the last code accepted, so that no code is accepted twice.
    """

    user = models.OneToOneField(User, on_delete=models.CASCADE, related_name="second_factor")
    encrypted_secret = models.TextField()
    active = models.BooleanField(default=False)
    last_step = models.BigIntegerField(default=0)
    created = models.DateTimeField(default=timezone.now)


class RecoveryCode(models.Model):
    """A single-use code that stands in for a one-time code; only its hash is stored."""

    factor = models.ForeignKey(SecondFactor, on_delete=models.CASCADE, related_name="recovery_codes")
    code_hash = models.CharField(max_length=64)
