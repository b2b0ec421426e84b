"""A user's scope over the API: the domains the user administers as an operator.

Reading takes the view right; setting takes user management and the roles right, and stays within
the rules of `orbalt.rights` (the operator's own scope bounds what it gives, and whom it may
change). A change is one transaction with its audit event.
"""

from django.db import transaction
from django.shortcuts import get_object_or_404
from django.utils import timezone
from django.utils.translation import gettext_lazy
from drf_spectacular.utils import extend_schema
from rest_framework import serializers
from rest_framework.exceptions import PermissionDenied
from rest_framework.response import Response
from rest_framework.views import APIView

from orbalt.api.permissions import AccessPermission, holds
from orbalt.api.webui.serializers.fields import NameListField
from orbalt.models import UserPermission
from orbalt.rest.handlers import UPDATE_ACTION, record_change
from orbalt.rights import SCOPE_CODES, scope_refusal
from orbalt.scope import EVERY_DOMAIN, forget_scope, scope_of, set_scope, visible_domains
from tolvan.core.util.model import processUuid
from tolvan.models import Authenticator, User

# The most domains one scope may name.
MAX_DOMAINS = 1000


class DomainUuidsField(NameListField):
    """Domains named by their uuids, in any of the forms a route takes."""

    def to_internal_value(self, data):
        if isinstance(data, list):
            data = [processUuid(text.lower()) if isinstance(text, str) else text for text in data]
        return super().to_internal_value(data)


class ScopeSerializer(serializers.Serializer):
    """The domains a user administers as an operator."""

    domains = DomainUuidsField(
        "uuid",
        Authenticator.objects.none(),
        child_error_messages={"does_not_exist": gettext_lazy("There is no domain with the uuid {value}.")},
        help_text="The uuids of the domains, by name; empty: every domain. The answer names only those "
        "that the signed-in operator administers itself.",
    )
    names = serializers.ListField(
        child=serializers.CharField(), read_only=True, help_text="The names of those domains, in the same order."
    )
    all_domains = serializers.BooleanField(
        read_only=True, help_text="Whether the user administers every domain (it has no scope)."
    )
    other_domains = serializers.IntegerField(
        read_only=True, help_text="How many of its domains the signed-in operator does not administer (not named)."
    )
    can_change = serializers.BooleanField(
        read_only=True, help_text="Whether the signed-in operator may set this user's scope."
    )

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        # A domain the operator does not administer is unknown to it.
        operator = self.context.get("operator")
        if operator is not None:
            self.fields["domains"].child_relation.queryset = visible_domains(operator, Authenticator.objects.all())

    def validate_domains(self, domains):
        return {domain.uuid for domain in domains}


def scope_answer(viewer, user):
    """`user`'s scope as `viewer` may see it."""
    domains = scope_of(user)
    named = []
    if domains is not EVERY_DOMAIN and domains:
        rows = visible_domains(viewer, Authenticator.objects.filter(uuid__in=domains)).order_by("name", "id")
        named = list(rows.values_list("uuid", "name"))
    return {
        "domains": [uuid for uuid, _name in named],
        "names": [name for _uuid, name in named],
        "all_domains": domains is EVERY_DOMAIN,
        "other_domains": 0 if domains is EVERY_DOMAIN else len(domains) - len(named),
        "can_change": scope_refusal(viewer, user) is None,
    }


# Reading takes the view right, setting user management and the roles right; describing the route
# (OPTIONS) either.
ScopeRights = holds(UserPermission.AUTHENTICATOR_VIEW, SCOPE_CODES)


class UserScopeView(APIView):
    """The domains a user of a domain administers as an operator."""

    model = User
    permission_classes = [AccessPermission, ScopeRights]

    def find_user(self, rows, auth_uuid, uuid):
        return get_object_or_404(rows, uuid=processUuid(uuid.lower()), manager__uuid=auth_uuid.lower())

    @extend_schema(responses={200: ScopeSerializer}, operation_id="user_scope_read")
    def get(self, request, auth_uuid, uuid, format=None):
        """The user's scope: the domains it administers (none named: every domain)."""
        user = self.find_user(User.objects.all(), auth_uuid, uuid)
        return Response(scope_answer(request.user, user))

    @extend_schema(request=ScopeSerializer, responses={200: ScopeSerializer}, operation_id="user_scope_update")
    def put(self, request, auth_uuid, uuid, format=None):
        """Set the user's scope (empty: every domain), within the operator's own and its higher-rights rule."""
        with transaction.atomic():
            user = self.find_user(User.objects.select_for_update(of=("self",)), auth_uuid, uuid)
            operator = request.user
            refusal = scope_refusal(operator, user)
            if refusal is not None:
                raise PermissionDenied(refusal)
            body = ScopeSerializer(data=request.data, context={"operator": operator})
            body.is_valid(raise_exception=True)
            domains = body.validated_data["domains"]
            refusal = scope_refusal(operator, user, domains)
            if refusal is not None:
                raise PermissionDenied(refusal)
            set_scope(user, domains)
            if user.pk == operator.pk:
                forget_scope(operator)
            user.modified, user.modified_by = timezone.now(), operator.name
            user.save(update_fields=["modified", "modified_by"])
            record_change(request, "User", user.uuid, "scope", user.name, UPDATE_ACTION)
        return Response(scope_answer(operator, user))
