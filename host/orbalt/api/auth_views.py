"""Sign-in and sign-out."""

from django.contrib.auth.hashers import make_password
from django.utils import timezone
from django.utils.translation import gettext as _
from drf_spectacular.utils import extend_schema, inline_serializer
from rest_framework import serializers, status
from rest_framework.permissions import IsAuthenticated
from rest_framework.response import Response
from rest_framework.views import APIView

from orbalt.access_audit import record_sessions_ended, record_sign_in
from orbalt.api.throttling import (
    FailureThrottle,
    LoginAccountFailureThrottle,
    LoginAddressThrottle,
    LoginFailureThrottle,
)
from orbalt.models import AuthToken
from orbalt.sessions import ONE
from tolvan.core.util.State import State
from tolvan.models import User


class LoginSerializer(serializers.Serializer):
    domain = serializers.CharField(max_length=128, trim_whitespace=False)
    username = serializers.CharField(max_length=128, trim_whitespace=False)
    password = serializers.CharField(max_length=256, trim_whitespace=False, write_only=True)


def signed_in_user(domain, username, password):
    """The active user of that name in a domain of that name whose password matches, or None."""
    candidates = User.objects.filter(manager__name=domain, name=username, state=State.ACTIVE)
    for user in candidates:
        if user.check_password(password):
            return user
    if not candidates:
        make_password(password)  # a wrong name costs as long as a wrong password
    return None


class LoginView(APIView):
    authentication_classes = []
    permission_classes = []
    throttle_classes = [LoginAddressThrottle, LoginFailureThrottle, LoginAccountFailureThrottle]

    @extend_schema(
        request=LoginSerializer,
        responses={200: inline_serializer("Token", {"token": serializers.CharField()})},
        description="Sign in to a domain; the answer's token goes into `Authorization: Token <key>`.",
    )
    def post(self, request, format=None):
        form = LoginSerializer(data=request.data)
        form.is_valid(raise_exception=True)
        user = signed_in_user(**form.validated_data)
        record_sign_in(request, form.validated_data["domain"], form.validated_data["username"], user)
        if user is None:
            self.count_failure(request)
            return Response(
                {"detail": _("Invalid domain, user name or password.")},
                status=status.HTTP_401_UNAUTHORIZED,
                headers={"WWW-Authenticate": "Token"},
            )
        user.last_access = timezone.now()
        user.save(update_fields=["last_access"])
        return Response({"token": AuthToken.issue(user, request.ip)})

    def count_failure(self, request):
        for throttle in self.get_throttles():
            if isinstance(throttle, FailureThrottle):
                throttle.record_failure(request, self)


class LogoutView(APIView):
    permission_classes = [IsAuthenticated]

    @extend_schema(request=None, responses={204: None}, description="End the token of this request.")
    def post(self, request, format=None):
        request.auth.delete()
        record_sessions_ended(request, request.user, ONE)
        return Response(status=status.HTTP_204_NO_CONTENT)
