"""Who is signed in: what the administration front end needs to offer only what the operator may do."""

import datetime

from django.conf import settings
from drf_spectacular.utils import extend_schema, extend_schema_field
from rest_framework import serializers
from rest_framework.permissions import IsAuthenticated
from rest_framework.response import Response
from rest_framework.views import APIView

from orbalt import second_factor
from orbalt.models import UserPermission
from orbalt.rights import holds
from orbalt.scope import EVERY_DOMAIN, scope_of


class OwnScopeSerializer(serializers.Serializer):
    domains = serializers.ListField(
        child=serializers.CharField(), help_text="The uuids of the domains the operator administers; empty: every one."
    )
    all_domains = serializers.BooleanField(help_text="Whether the operator administers every domain.")


class SignedInOperatorSerializer(serializers.Serializer):
    domain = serializers.CharField(source="manager.name")
    domain_id = serializers.CharField(source="manager.uuid")
    id = serializers.CharField(source="uuid")
    name = serializers.CharField()
    real_name = serializers.CharField()
    is_admin = serializers.BooleanField()
    is_superuser = serializers.BooleanField()
    permissions = serializers.SerializerMethodField()
    token_expires = serializers.SerializerMethodField()
    otp_active = serializers.SerializerMethodField(help_text="Whether the operator signs in with a second factor.")
    otp_required = serializers.SerializerMethodField(help_text="Whether the policy asks it for a second factor.")
    scope = serializers.SerializerMethodField(required=False)

    def get_otp_active(self, user) -> bool:
        return second_factor.is_active(user)

    def get_otp_required(self, user) -> bool:
        return second_factor.is_required(user)

    @extend_schema_field(OwnScopeSerializer)
    def get_scope(self, user):
        """The domains the operator administers: only these are listed, counted and reached. Left out
        for an operator who administers every domain."""
        domains = scope_of(user)
        return {"domains": sorted(domains or ()), "all_domains": domains is EVERY_DOMAIN}

    def to_representation(self, user):
        answer = super().to_representation(user)
        if scope_of(user) is EVERY_DOMAIN:
            del answer["scope"]
        return answer

    def get_permissions(self, user) -> list[str]:
        """The permission codes the operator holds (a superuser holds them all)."""
        return [str(code) for code in UserPermission if holds(user, code)]

    def get_token_expires(self, user) -> str | None:
        """When the token of this request stops being valid (ISO 8601), so that the page can warn before."""
        token = self.context.get("token")
        if token is None:
            return None
        return (token.created + datetime.timedelta(seconds=settings.BROKER_TOKEN_LIFETIME)).isoformat()


class SignedInOperatorView(APIView):
    """The operator of this request's token, with the permission codes it holds."""

    permission_classes = [IsAuthenticated]
    # An operator who must enrol in two-factor sign-in learns it here.
    second_factor_exempt = True

    @extend_schema(responses={200: SignedInOperatorSerializer}, operation_id="auth_me")
    def get(self, request, format=None):
        """The signed-in operator: domain, name, real name, administrator flags and permission codes."""
        return Response(SignedInOperatorSerializer(request.user, context={"token": request.auth}).data)
