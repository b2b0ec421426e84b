"""Records of the web layer: permission codes, the audit trail and sign-in tokens."""

import datetime
import hashlib
import secrets

from django.conf import settings
from django.db import models
from django.utils import timezone
from django.utils.translation import gettext_lazy as _

from tolvan.models import User


class UserPermission(models.TextChoices):
    """Permission codes that roles grant to operators, each with what it lets its holder do."""

    AUTHENTICATOR_VIEW = "authenticator_view", _("View the authentication domains, their groups and users")
    AUTHENTICATOR_GROUP_MANAGE = "authenticator_group_manage", _("Create, change and delete groups")
    AUTHENTICATOR_USER_MANAGE = "authenticator_user_manage", _("Create, change and delete users, end their sessions")
    USER_ROLES_MANAGE = "user_roles_manage", _("Give roles to users; create, change and delete roles")
    DEPLOYED_SERVICE_VIEW = "deployed_service_view", _("View the desktop pools")
    PROVIDER_VIEW = "provider_view", _("View the resource providers")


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
    removed it) and sign-ins whose password was right and code wrong. Sessions ended
    (`SESSIONS_ENDED_ACTION`) name the operator who ended them, the user whose they were and, as
    `object_type`, which: `one`, `others`, `all`.
    """

    SIGN_IN_ACTION = "sign_in"
    SIGN_IN_FAILED_ACTION = "sign_in_failed"
    SIGN_IN_THROTTLED_ACTION = "sign_in_throttled"
    REFUSED_ACTION = "refused"
    OTP_ENROLLED_ACTION = "otp_enrolled"
    OTP_REMOVED_ACTION = "otp_removed"
    OTP_FAILED_ACTION = "otp_failed"
    SESSIONS_ENDED_ACTION = "sessions_ended"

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
    changes = models.JSONField(
        default=dict,
        blank=True,
        help_text="What a creation, change or deletion changed: each field with its value before and after.",
    )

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


class AuthTokenQuerySet(models.QuerySet):
    def live(self):
        """The tokens that still sign in: within their lifetime and not idle for too long."""
        return self.exclude(self.expired_condition())

    def expired(self):
        """The tokens past their lifetime or their idle limit, which no request can use any more."""
        return self.filter(self.expired_condition())

    @staticmethod
    def expired_condition():
        made_before, used_before = token_bounds(timezone.now())
        return models.Q(created__lt=made_before) | models.Q(last_used__lt=used_before)


def token_bounds(now):
    """A token made before the first moment, or last used before the second, has expired at `now`."""
    return (
        now - datetime.timedelta(seconds=settings.BROKER_TOKEN_LIFETIME),
        now - datetime.timedelta(seconds=settings.BROKER_TOKEN_IDLE),
    )


class AuthToken(models.Model):
    """A sign-in token (a session). Only its hash is stored; the key itself is shown once, at sign-in.

    It knows when it was made, when it was last used (stamped at most once every
    `LAST_USED_STEP`, so that a request does not pay a write each) and the address it was made from.
    It ends at `BROKER_TOKEN_LIFETIME` after it was made, or `BROKER_TOKEN_IDLE` after its last use.
    """

    # How stale `last_used` may get: the idle limit may end a token up to this much early.
    LAST_USED_STEP = datetime.timedelta(seconds=60)

    key_hash = models.CharField(max_length=64, unique=True)
    user = models.ForeignKey(User, on_delete=models.CASCADE, related_name="tokens")
    created = models.DateTimeField(default=timezone.now)
    last_used = models.DateTimeField(default=timezone.now)
    client_ip = models.CharField(max_length=64, blank=True, default="")

    objects = AuthTokenQuerySet.as_manager()

    class Meta:
        ordering = ("-created", "-id")

    @classmethod
    def issue(cls, user, client_ip=""):
        """Store a new token for `user`, signed in from `client_ip`, and give back its key."""
        key = secrets.token_urlsafe(32)
        now = timezone.now()
        cls.objects.create(
            key_hash=hash_token(key), user=user, created=now, last_used=now, client_ip=(client_ip or "")[:64]
        )
        return key

    def is_expired(self, now=None):
        made_before, used_before = token_bounds(now or timezone.now())
        return self.created < made_before or self.last_used < used_before

    def mark_used(self, now=None):
        """Stamp the use of the token, unless it was stamped less than `LAST_USED_STEP` ago."""
        now = now or timezone.now()
        if now - self.last_used < self.LAST_USED_STEP:
            return
        # Of several requests at once, the first stamps it; the others find it stamped and write nothing.
        AuthToken.objects.filter(pk=self.pk, last_used__lt=now - self.LAST_USED_STEP).update(last_used=now)
        self.last_used = now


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
