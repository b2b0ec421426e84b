"""The sign-in lock-out of a user: how many failed checks hold its account back, and lifting it.

Lifting forgets every failure counted on the account, from every address and device; it takes user
management and is bounded by the higher-rights rule, as a change of the user is. A password set by
another operator lifts it too.
"""

from django.shortcuts import get_object_or_404
from drf_spectacular.utils import extend_schema
from rest_framework import serializers, status
from rest_framework.exceptions import PermissionDenied
from rest_framework.response import Response
from rest_framework.views import APIView

from orbalt.access_audit import record_lock_out_lifted
from orbalt.api.permissions import AccessPermission, holds
from orbalt.api.throttling import account_failures, lift_lock_out_of
from orbalt.models import UserPermission
from orbalt.rights import higher_rights_refusal
from orbalt.rights import holds as holds_right
from tolvan.core.util.model import processUuid
from tolvan.models import User


class LockOutSerializer(serializers.Serializer):
    failures = serializers.IntegerField(
        help_text="Failed sign-ins on the account from all addresses, within the period."
    )
    locked_out = serializers.BooleanField(
        help_text="Whether they shut the account to every browser without its device cookie."
    )
    may_lift = serializers.BooleanField(help_text="Whether the operator asking may lift the lock-out.")


def may_lift(operator, user):
    """Whether `operator` may lift `user`'s lock-out: user management, within the higher-rights rule."""
    return (
        holds_right(operator, UserPermission.AUTHENTICATOR_USER_MANAGE)
        and higher_rights_refusal(operator, user) is None
    )


class UserLockOut(APIView):
    """The sign-in lock-out of a user of a domain."""

    model = User
    # Reading takes the view right, lifting user management; describing the route (OPTIONS) either.
    permission_classes = [
        AccessPermission,
        holds(UserPermission.AUTHENTICATOR_VIEW, UserPermission.AUTHENTICATOR_USER_MANAGE),
    ]

    @staticmethod
    def target(auth_uuid, uuid):
        return get_object_or_404(User, uuid=processUuid(uuid.lower()), manager__uuid=auth_uuid.lower())

    @extend_schema(responses={200: LockOutSerializer}, operation_id="user_lock_out_read")
    def get(self, request, auth_uuid, uuid, format=None):
        """The failed sign-ins that hold the user's account back, and whether the operator may lift them."""
        user = self.target(auth_uuid, uuid)
        failures, locked_out = account_failures(user.manager.name, user.name)
        return Response({"failures": failures, "locked_out": locked_out, "may_lift": may_lift(request.user, user)})

    @extend_schema(request=None, responses={204: None}, operation_id="user_lock_out_lift")
    def delete(self, request, auth_uuid, uuid, format=None):
        """Forget the failed sign-ins of the account from every address and device; within the operator's rights."""
        user = self.target(auth_uuid, uuid)
        refusal = higher_rights_refusal(request.user, user)
        if refusal is not None:
            raise PermissionDenied(refusal)
        lift_lock_out_of(user)
        record_lock_out_lifted(request, user)
        return Response(status=status.HTTP_204_NO_CONTENT)
