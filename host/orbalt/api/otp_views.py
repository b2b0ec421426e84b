"""Two-factor sign-in of the signed-in operator: enrolment, confirmation, removal; and the removal of
another user's second factor by an operator with user management."""

from django.utils.translation import gettext as _
from drf_spectacular.utils import extend_schema
from rest_framework import serializers, status
from rest_framework.exceptions import PermissionDenied
from rest_framework.generics import get_object_or_404
from rest_framework.permissions import IsAuthenticated
from rest_framework.response import Response
from rest_framework.views import APIView

from orbalt import second_factor, sessions
from orbalt.access_audit import record_second_factor, record_sessions_ended
from orbalt.api.decorators import has_role_permission
from orbalt.api.permissions import AccessPermission
from orbalt.api.reauthentication import code_confirmed, confirmed, password_confirmed
from orbalt.models import AuditEvent, UserPermission
from orbalt.rights import higher_rights_refusal
from tolvan.core.util.model import processUuid
from tolvan.models import User


class CodeSerializer(serializers.Serializer):
    code = serializers.CharField(max_length=64, help_text="A one-time code of the authenticator app.")


class PasswordSerializer(serializers.Serializer):
    password = serializers.CharField(
        max_length=256, trim_whitespace=False, write_only=True, help_text="The operator's current password."
    )


class RemovalSerializer(PasswordSerializer):
    code = serializers.CharField(max_length=64, help_text="A current one-time code, or an unused recovery code.")


def message(text, status_code):
    return Response({"detail": text}, status=status_code)


def not_available():
    return message(_("Two-factor sign-in is turned off on this server (BROKER_OTP_KEY is not set)."), 409)


def end_sessions(request, user):
    """Turning a second factor on or off ends the user's sessions, and the trail says so."""
    if sessions.end_sessions(user):
        record_sessions_ended(request, user, sessions.ALL)


class SecondFactorView(APIView):
    """The second factor of the signed-in operator."""

    permission_classes = [IsAuthenticated]
    # An operator who must enrol reaches this route before it has a second factor.
    second_factor_exempt = True

    @extend_schema(request=PasswordSerializer, operation_id="auth_otp_enrol")
    def post(self, request, format=None):
        """Offer a new secret for an authenticator app, given the operator's current password; it
        becomes active once a first code confirms it."""
        form = PasswordSerializer(data=request.data)
        form.is_valid(raise_exception=True)
        if not second_factor.available():
            return not_available()
        if second_factor.is_active(request.user):
            return message(_("Two-factor sign-in is already active; turn it off first."), 409)
        if not password_confirmed(request, request.user, form.validated_data["password"]):
            return wrong_password()
        secret, uri = second_factor.start_enrolment(request.user)
        return Response({"secret": secret, "uri": uri})

    @extend_schema(request=RemovalSerializer, responses={204: None}, operation_id="auth_otp_remove")
    def delete(self, request, format=None):
        """Turn the operator's second factor off, given its current password and a current code or a
        recovery code; ends its sessions."""
        form = RemovalSerializer(data=request.data)
        form.is_valid(raise_exception=True)
        typed = form.validated_data
        code_check = lambda: second_factor.verify(request.user, typed["code"])  # noqa: E731
        if not confirmed(request, request.user, password=typed["password"], code_check=code_check):
            # One answer whichever was wrong, so that it tells nothing of the password alone.
            return message(_("The password or the code is wrong, or the code was already used."), 400)
        second_factor.remove(request.user)
        record_second_factor(request, request.user, AuditEvent.OTP_REMOVED_ACTION)
        end_sessions(request, request.user)
        return Response(status=status.HTTP_204_NO_CONTENT)


def wrong_password():
    return Response({"password": [_("The password is wrong.")]}, status=status.HTTP_400_BAD_REQUEST)


class SecondFactorConfirmView(APIView):
    permission_classes = [IsAuthenticated]
    second_factor_exempt = True

    @extend_schema(request=CodeSerializer, operation_id="auth_otp_confirm")
    def post(self, request, format=None):
        """Activate the offered secret with its current code; answers the recovery codes, shown this
        once. Every other session of the operator ends."""
        form = CodeSerializer(data=request.data)
        form.is_valid(raise_exception=True)
        codes = []

        def confirmed():
            codes.extend(second_factor.confirm_enrolment(request.user, form.validated_data["code"]) or ())
            return bool(codes)

        if not code_confirmed(request, request.user, confirmed):
            return message(_("The code is wrong, or no secret was offered."), status.HTTP_400_BAD_REQUEST)
        record_second_factor(request, request.user, AuditEvent.OTP_ENROLLED_ACTION)
        if sessions.end_sessions(request.user, keep=request.auth):
            record_sessions_ended(request, request.user, sessions.OTHERS)
        return Response({"recovery_codes": codes})


class UserSecondFactorView(APIView):
    """The second factor of a user of a domain, for operators with user management."""

    permission_classes = [AccessPermission]
    model = User

    @extend_schema(operation_id="user_otp_read")
    @has_role_permission(UserPermission.AUTHENTICATOR_VIEW)
    def get(self, request, auth_uuid, uuid, format=None):
        """Whether the user signs in with a second factor."""
        target = get_object_or_404(User, manager__uuid=processUuid(auth_uuid), uuid=processUuid(uuid))
        return Response({"active": second_factor.is_active(target)})

    @extend_schema(request=None, responses={204: None}, operation_id="user_otp_remove")
    @has_role_permission(UserPermission.AUTHENTICATOR_USER_MANAGE)
    def delete(self, request, auth_uuid, uuid, format=None):
        """Remove the user's second factor and end its sessions; only for a user within the operator's rights."""
        target = get_object_or_404(User, manager__uuid=processUuid(auth_uuid), uuid=processUuid(uuid))
        refused = higher_rights_refusal(request.user, target)
        if refused:
            raise PermissionDenied(refused)
        if second_factor.remove(target):
            record_second_factor(request, target, AuditEvent.OTP_REMOVED_ACTION)
        end_sessions(request, target)
        return Response(status=status.HTTP_204_NO_CONTENT)
