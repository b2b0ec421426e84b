"""What the signed-in operator may do to the records a screen shows, so that it offers only that.

The answers come from the rules the changes themselves are refused by (`orbalt.rights`): an action
offered here is one the change route accepts from this operator, whatever the body it is sent.
"""

from django.conf import settings
from django.utils.translation import gettext as _
from drf_spectacular.utils import OpenApiParameter, extend_schema
from rest_framework import serializers
from rest_framework.exceptions import ValidationError
from rest_framework.response import Response
from rest_framework.views import APIView

from orbalt.api.permissions import AccessPermission, holds
from orbalt.models import UserPermission
from orbalt.rights import role_actions, user_actions
from tolvan.core.util.model import processUuid
from tolvan.models import Role, User


class UserActionsSerializer(serializers.Serializer):
    """What the operator may do to one user."""

    id = serializers.CharField(help_text="The user's uuid.")
    change = serializers.BooleanField(help_text="Whether the operator may change the user.")
    delete = serializers.BooleanField(help_text="Whether the operator may delete the user.")
    end_sessions = serializers.BooleanField(help_text="Whether the operator may list and end the user's sessions.")
    remove_second_factor = serializers.BooleanField(help_text="Whether the operator may remove its second factor.")


class RoleActionsSerializer(serializers.Serializer):
    """What the operator may do to one role."""

    id = serializers.IntegerField(help_text="The role's number.")
    change = serializers.BooleanField(help_text="Whether the operator may change the role.")
    delete = serializers.BooleanField(help_text="Whether the operator may delete the role.")


def asked_ids(request):
    """The `id` values of the query, each once in the order given; at most the bound of a list."""
    ids = list(dict.fromkeys(request.query_params.getlist("id")))
    if len(ids) > settings.BROKER_MAX_LIST_LENGTH:
        message = _("At most %(limit)d ids are allowed.") % {"limit": settings.BROKER_MAX_LIST_LENGTH}
        raise ValidationError({"id": [message]})
    return ids


def id_parameter(text):
    return OpenApiParameter(
        "id", {"type": "array", "items": {"type": "string", "pattern": r"^[^\x00]*$"}}, explode=True, description=text
    )


class UserActionList(APIView):
    """What the operator may do to users of a domain."""

    permission_classes = [AccessPermission, holds(UserPermission.AUTHENTICATOR_VIEW)]

    @extend_schema(
        parameters=[
            id_parameter("The uuids of the users, repeated (`?id=…&id=…`); those the domain lacks are left out.")
        ],
        responses={200: UserActionsSerializer(many=True)},
    )
    def get(self, request, auth_uuid, format=None):
        """For each user asked for that the domain holds, what the operator may do to it, in the order asked."""
        keys = {processUuid(key.lower()): key for key in asked_ids(request)}
        users = User.objects.filter(manager__uuid=auth_uuid.lower(), uuid__in=list(keys)).prefetch_related("roles")
        found = {user.uuid: user for user in users}
        for user in found.values():  # the codes from the roles read with the users, not a query each
            user._permission_codes = frozenset(code for role in user.roles.all() for code in role.permissions or ())
        entries = [{"id": uuid, **user_actions(request.user, found[uuid])} for uuid in keys if uuid in found]
        return Response(entries)


class RoleActionList(APIView):
    """What the operator may do to roles."""

    permission_classes = [AccessPermission, holds(UserPermission.AUTHENTICATOR_VIEW)]

    @extend_schema(
        parameters=[id_parameter("The numbers of the roles, repeated (`?id=1&id=2`); unknown ones are left out.")],
        responses={200: RoleActionsSerializer(many=True)},
    )
    def get(self, request, format=None):
        """For each role asked for, what the operator may do to it, in the order asked."""
        numbers = [int(key) for key in asked_ids(request) if key.isascii() and key.isdigit()]
        found = Role.objects.in_bulk(numbers)
        entries = [{"id": number, **role_actions(request.user, found[number])} for number in numbers if number in found]
        return Response(entries)
