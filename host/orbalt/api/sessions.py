"""Sessions over the API: an operator's own sign-in tokens, and ending all of a user's."""

from django.db import transaction
from django.shortcuts import get_object_or_404
from drf_spectacular.utils import OpenApiParameter, extend_schema
from rest_framework import serializers, status
from rest_framework.exceptions import PermissionDenied
from rest_framework.permissions import IsAuthenticated
from rest_framework.response import Response
from rest_framework.views import APIView

from orbalt.access_audit import record_sessions_ended
from orbalt.api.permissions import AccessPermission, holds
from orbalt.models import AuthToken, UserPermission
from orbalt.rights import higher_rights_refusal
from orbalt.sessions import ALL, ONE, OTHERS, end_sessions
from tolvan.core.util.model import processUuid
from tolvan.models import User


class SessionSerializer(serializers.ModelSerializer):
    """One session of the signed-in operator: a sign-in token that has not ended."""

    current = serializers.SerializerMethodField()

    class Meta:
        model = AuthToken
        fields = ["id", "created", "last_used", "client_ip", "current"]

    def get_current(self, token) -> bool:
        """Whether this is the session of the request."""
        return token.pk == self.context["request"].auth.pk


def answered_ended():
    return Response(status=status.HTTP_204_NO_CONTENT)


class OwnSessionList(APIView):
    """The signed-in operator's sessions: list them, or end all but the current one."""

    permission_classes = [IsAuthenticated]

    @extend_schema(responses={200: SessionSerializer(many=True)})
    def get(self, request, format=None):
        """The operator's sessions that have not ended, newest first."""
        tokens = AuthToken.objects.live().filter(user=request.user).order_by("-created", "-id")
        return Response(SessionSerializer(tokens, many=True, context={"request": request}).data)

    @extend_schema(request=None, responses={204: None})
    def delete(self, request, format=None):
        """End every session of the operator but the one of this request."""
        with transaction.atomic():
            end_sessions(request.user, keep=request.auth)
            record_sessions_ended(request, request.user, OTHERS)
        return answered_ended()


SESSION_ID = OpenApiParameter("id", int, OpenApiParameter.PATH, description="The session's id, from the listing.")


class OwnSessionDetail(APIView):
    """One session of the signed-in operator."""

    permission_classes = [IsAuthenticated]

    @extend_schema(request=None, responses={204: None}, parameters=[SESSION_ID])
    def delete(self, request, id, format=None):
        """End one of the operator's sessions (the current one too: that is signing out)."""
        with transaction.atomic():
            token = get_object_or_404(AuthToken.objects.select_for_update(), pk=id, user=request.user)
            token.delete()
            record_sessions_ended(request, request.user, ONE)
        return answered_ended()


class UserSessionSerializer(serializers.ModelSerializer):
    """A session of a user: a sign-in token that has not ended."""

    class Meta:
        model = AuthToken
        fields = ["id", "created", "last_used", "client_ip"]


class UserSessions(APIView):
    """A user's sessions, for user managers within their rights (the higher-rights rule)."""

    model = User
    permission_classes = [AccessPermission, holds(UserPermission.AUTHENTICATOR_USER_MANAGE)]

    def managed_user(self, auth_uuid, uuid, lock=False):
        """The user the route names, refused with 403 when the operator may not manage it."""
        users = User.objects.select_for_update(of=("self",)) if lock else User.objects.all()
        user = get_object_or_404(users, uuid=processUuid(uuid.lower()), manager__uuid=auth_uuid.lower())
        refusal = higher_rights_refusal(self.request.user, user)
        if refusal is not None:
            raise PermissionDenied(refusal)
        return user


class UserSessionList(UserSessions):
    """All sessions of a user of a domain: list them, or end them all."""

    @extend_schema(responses={200: UserSessionSerializer(many=True)})
    def get(self, request, auth_uuid, uuid, format=None):
        """The user's sessions that have not ended, newest first."""
        user = self.managed_user(auth_uuid, uuid)
        tokens = AuthToken.objects.live().filter(user=user).order_by("-created", "-id")
        return Response(UserSessionSerializer(tokens, many=True).data)

    @extend_schema(request=None, responses={204: None})
    def delete(self, request, auth_uuid, uuid, format=None):
        """End every session of the user; a non-superuser only of users whose rights are within its own."""
        with transaction.atomic():
            user = self.managed_user(auth_uuid, uuid, lock=True)
            end_sessions(user)
            record_sessions_ended(request, user, ALL)
        return answered_ended()


class UserSessionDetail(UserSessions):
    """One session of a user of a domain."""

    @extend_schema(request=None, responses={204: None}, parameters=[SESSION_ID])
    def delete(self, request, auth_uuid, uuid, id, format=None):
        """End one session of the user; a non-superuser only of users whose rights are within its own."""
        with transaction.atomic():
            user = self.managed_user(auth_uuid, uuid, lock=True)
            token = get_object_or_404(AuthToken.objects.select_for_update(), pk=id, user=user)
            token.delete()
            record_sessions_ended(request, user, ONE)
        return answered_ended()
