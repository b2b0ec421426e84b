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
from orbalt.api.device_cookie import claimed_device, failure_bucket, known_device, set_device_cookie
from orbalt.api.throttling import CheckLimits, LoginAddressThrottle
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
    """The active users of that name in the domains of that name, each with its domain."""
    return list(User.objects.filter(manager__name=domain, name=username, state=State.ACTIVE).select_related("manager"))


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
    body is read); then the limits of the account's checks (`CheckLimits`: its failures, its
    successes, the deployment's password checks) may refuse it before any hashing. Every refusal
    goes through `throttled`."""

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
        candidates, limits = self.hold_back(request, domain, username)
        user = signed_in_user(candidates, password)
        if user is not None and second_factor.is_active(user):
            if not typed.get("otp"):
                # The right password, told apart from a wrong one: it counts as a failure, so that
                # passwords cannot be tried through this answer beyond the failure limits.
                limits.failed()
                asked = {"detail": _("Enter the code of your authenticator app."), "otp_required": True}
                return self.unauthorized(asked)
            if not second_factor.verify(user, typed["otp"]):
                record_second_factor(request, user, AuditEvent.OTP_FAILED_ACTION, operator=user)
                user = None
        record_sign_in(request, domain, username, user)
        if user is None:
            limits.failed()
            # The same answer whether the password or the code was wrong.
            if "otp" in typed:
                return self.unauthorized({"detail": _("Invalid domain, user name, password or code.")})
            return self.unauthorized({"detail": _("Invalid domain, user name or password.")})
        limits.succeeded()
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
        """A successful sign-in's answer carries a device cookie of its account: of the browser's own
        device, renewed, or of a new one."""
        response = super().finalize_response(request, response, *args, **kwargs)
        if response.status_code == status.HTTP_200_OK and getattr(self, "signed_in", None):
            set_device_cookie(response, request, *self.signed_in, device=getattr(self, "device", None))
        return response

    def hold_back(self, request, domain, username):
        """Refuse the attempt (429) when its limits say so; else give the account's candidate users and
        the limits (`CheckLimits`) that the attempt's outcome is told to."""
        candidates, self.device, bucket = self.known_device(request, domain, username)
        limits = CheckLimits(request, domain, username, device=bucket, sign_in=True)
        wait = limits.wait()
        if wait is not None:
            self.throttled(request, wait)
        return (account_users(domain, username) if candidates is None else candidates), limits

    @staticmethod
    def known_device(request, domain, username):
        """(the account's candidate users, the device id, its failure bucket) when the request's device
        cookie names a live device of one of them, issued under its current password; (None, None,
        None) without such a cookie (the users not read yet)."""
        claim = claimed_device(request, domain, username)
        if claim is None:
            return None, None, None
        candidates = account_users(domain, username)
        for user in candidates:
            device = known_device(user, claim)
            if device is not None:
                return candidates, device, failure_bucket(user, device)
        return candidates, None, None


class LogoutView(APIView):
    permission_classes = [IsAuthenticated]
    second_factor_exempt = True

    @extend_schema(request=None, responses={204: None}, description="End the token of this request.")
    def post(self, request, format=None):
        request.auth.delete()
        record_sessions_ended(request, request.user, ONE)
        return Response(status=status.HTTP_204_NO_CONTENT)
