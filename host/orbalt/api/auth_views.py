"""Sign-in and sign-out."""

from django.contrib.auth.hashers import make_password
from django.utils import timezone
from django.utils.translation import gettext as _
from drf_spectacular.utils import extend_schema, inline_serializer
from rest_framework import serializers, status
from rest_framework.permissions import IsAuthenticated
from rest_framework.response import Response
from rest_framework.views import APIView

from orbalt import second_factor
from orbalt.access_audit import record_second_factor, record_sessions_ended, record_sign_in, record_throttled_sign_in
from orbalt.api.device_cookie import claimed_device, set_device_cookie
from orbalt.api.throttling import (
    LoginAccountFailureThrottle,
    LoginAddressThrottle,
    LoginDeviceFailureThrottle,
    LoginFailureThrottle,
    PasswordCheckThrottle,
    account_key,
)
from orbalt.directory.sign_in import password_matches
from orbalt.models import AuditEvent, AuthToken
from orbalt.sessions import ONE
from tolvan.core.util.State import State
from tolvan.models import User


class LoginSerializer(serializers.Serializer):
    domain = serializers.CharField(max_length=128, trim_whitespace=False)
    username = serializers.CharField(max_length=128, trim_whitespace=False)
    password = serializers.CharField(max_length=256, trim_whitespace=False, write_only=True)
    otp = serializers.CharField(
        max_length=64,
        required=False,
        allow_blank=True,
        write_only=True,
        help_text="For an account with two-factor sign-in: the authenticator app's current code, or a recovery code.",
    )


def account_users(domain, username):
    """The active users of that name in the domains of that name."""
    return list(User.objects.filter(manager__name=domain, name=username, state=State.ACTIVE))


def signed_in_user(candidates, password):
    """The one of `candidates` whose password matches (in the broker, or in the directory of a
    directory domain), or None."""
    for user in candidates:
        if password_matches(user, password):
            return user
    if not candidates:
        make_password(password)  # a wrong name costs as long as a wrong password
    return None


class LoginView(APIView):
    """Sign-in. Every attempt counts towards its address's limit (DRF's throttle check, before the
    body is read); then the failure limits of the attempt's kind hold it back, and an attempt
    without a device cookie of the account is refused before any hashing once the deployment's
    password checks are spent (see `orbalt.api.throttling`). Every refusal goes through `throttled`."""

    authentication_classes = []
    permission_classes = []
    throttle_classes = [LoginAddressThrottle]

    @extend_schema(
        request=LoginSerializer,
        responses={200: inline_serializer("Token", {"token": serializers.CharField()})},
        description="Sign in to a domain; the answer's token goes into `Authorization: Token <key>`. "
        "A successful sign-in also sets the `broker_device` cookie (HttpOnly, SameSite=Strict, sent only "
        "to this path): with it, this browser still signs in to the account while failures from elsewhere "
        "hold the account back or while the server refuses other sign-ins for load.",
    )
    def post(self, request, format=None):
        form = LoginSerializer(data=request.data)
        form.is_valid(raise_exception=True)
        typed = form.validated_data
        domain, username, password = (typed[field] for field in ("domain", "username", "password"))
        candidates, failure_limits = self.hold_back(request, domain, username)
        user = signed_in_user(candidates, password)
        if user is not None and second_factor.is_active(user):
            if not typed.get("otp"):
                asked = {"detail": _("Enter the code of your authenticator app."), "otp_required": True}
                return self.unauthorized(asked)
            if not second_factor.verify(user, typed["otp"]):
                record_second_factor(request, user, AuditEvent.OTP_FAILED_ACTION, operator=user)
                user = None
        record_sign_in(request, domain, username, user)
        if user is None:
            for limit in failure_limits:
                limit.record_failure(request, self)
            # The same answer whether the password or the code was wrong.
            if "otp" in typed:
                return self.unauthorized({"detail": _("Invalid domain, user name, password or code.")})
            return self.unauthorized({"detail": _("Invalid domain, user name or password.")})
        self.signed_in = (user, domain, username)
        user.last_access = timezone.now()
        user.save(update_fields=["last_access"])
        return Response({"token": AuthToken.issue(user, request.ip)})

    @staticmethod
    def unauthorized(answer):
        return Response(answer, status=status.HTTP_401_UNAUTHORIZED, headers={"WWW-Authenticate": "Token"})

    def throttled(self, request, wait):
        """Every sign-in answered 429 passes here: it is an entry of the audit trail, counted once a minute."""
        record_throttled_sign_in(request)
        super().throttled(request, wait)

    def finalize_response(self, request, response, *args, **kwargs):
        """A successful sign-in's answer carries a new device cookie of its account."""
        response = super().finalize_response(request, response, *args, **kwargs)
        if response.status_code == status.HTTP_200_OK and getattr(self, "signed_in", None):
            set_device_cookie(response, request, *self.signed_in)
        return response

    def hold_back(self, request, domain, username):
        """Refuse the attempt (429) when its limits say so; else give the account's candidate users and
        the failure limits that a failure of this attempt counts towards."""
        candidates, device = self.known_device(request, domain, username)
        if device is not None:
            failure_limits = [LoginDeviceFailureThrottle(device)]
        else:
            account = account_key(domain, username)
            failure_limits = [LoginFailureThrottle(account, request.ip), LoginAccountFailureThrottle(account)]
        waits = [limit.wait() for limit in failure_limits if not limit.allow_request(request, self)]
        if waits:
            self.throttled(request, max(waits))
        checks = PasswordCheckThrottle()
        if not checks.allow_request(request, self) and device is None:
            self.throttled(request, checks.wait())
        return (account_users(domain, username) if candidates is None else candidates), failure_limits

    @staticmethod
    def known_device(request, domain, username):
        """(the account's candidate users, the device id) when the request's device cookie names the
        account and one of its users; (None, None) without such a cookie (the users not read yet)."""
        claim = claimed_device(request, domain, username)
        if claim is None:
            return None, None
        user_uuid, device = claim
        candidates = account_users(domain, username)
        return candidates, (device if user_uuid in {str(user.uuid) for user in candidates} else None)


class LogoutView(APIView):
    permission_classes = [IsAuthenticated]
    second_factor_exempt = True

    @extend_schema(request=None, responses={204: None}, description="End the token of this request.")
    def post(self, request, format=None):
        request.auth.delete()
        record_sessions_ended(request, request.user, ONE)
        return Response(status=status.HTTP_204_NO_CONTENT)
