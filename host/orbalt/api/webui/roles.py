"""Roles over the API: list, read, create, change and delete them, and the codes they may hold.

Reading needs `authenticator_view`; creating, changing and deleting need `user_roles_manage`. A
non-superuser creates and changes only roles whose codes are all its own, and changes or deletes
no role holding a code it lacks or held by an operator with more rights. Deleting a role that users
hold takes it away from them. Every change is one transaction with its audit event.
"""

from django.db import IntegrityError, transaction
from django.shortcuts import get_object_or_404
from django.utils.translation import gettext as _
from drf_spectacular.utils import OpenApiParameter, extend_schema, extend_schema_view
from rest_framework import generics, permissions, status
from rest_framework.exceptions import PermissionDenied, ValidationError
from rest_framework.response import Response
from rest_framework.views import APIView

from orbalt.api.filter_backends import SEARCH_PARAMETER
from orbalt.api.pagination import LimitOffsetPages
from orbalt.api.permissions import AccessPermission, holds
from orbalt.api.webui.browse import SearchedListView, count_of
from orbalt.api.webui.serializers.roles import PermissionEntrySerializer, RoleHolderSerializer, RoleSerializer
from orbalt.changes import changes_recorded, remember
from orbalt.models import UserPermission
from orbalt.rest.handlers import CREATE_ACTION, DELETE_ACTION, UPDATE_ACTION, record_change
from orbalt.rights import ROLE_BEYOND_OWN, codes_refusal, role_holders_refusal
from orbalt.scope import visible_users
from tolvan.models import Role, User

VIEW, MANAGE = UserPermission.AUTHENTICATOR_VIEW, UserPermission.USER_ROLES_MANAGE


# Reading takes the view right, changing the roles right; describing the route (OPTIONS) either.
RoleRights = holds(VIEW, MANAGE)


def counted_roles():
    return Role.objects.annotate(users_count=count_of(User.roles.through, "role")).order_by("name", "id")


def refuse_beyond_own(request, codes, message=None):
    """403 when `codes` hold one that the operator lacks."""
    refusal = codes_refusal(request.user, codes, *([message] if message else []))
    if refusal is not None:
        raise PermissionDenied(refusal)


def record_role_event(request, role_id, name, action):
    record_change(request, "Role", str(role_id), "", name, action)


def duplicate_name(name):
    """The answer to a name that a concurrent change took between validation and storage."""
    return ValidationError({"name": [_("A role named %(name)r exists already.") % {"name": name}]})


class RoleChanges:
    """Stores a creation or change of a role with its audit event, within the operator's rights."""

    def store(self, serializer, action):
        request = self.request
        refuse_beyond_own(request, serializer.validated_data.get("permissions", []))
        try:
            with transaction.atomic():
                role = serializer.save()
                record_role_event(request, role.pk, role.name, action)
        except IntegrityError:
            raise duplicate_name(serializer.validated_data["name"]) from None


@extend_schema_view(get=extend_schema(parameters=[SEARCH_PARAMETER]))
class RoleList(RoleChanges, generics.CreateAPIView, SearchedListView):
    """The roles, by name, each with its permission codes and the number of its holders."""

    permission_classes = [AccessPermission, RoleRights]
    serializer_class = RoleSerializer

    def get_queryset(self):
        return counted_roles()

    def get(self, request, *args, **kwargs):
        """The roles, by name (`search`: part of the name, in any letter case), paged."""
        return super().get(request, *args, **kwargs)

    def post(self, request, *args, **kwargs):
        """Create a role. A non-superuser gives it only codes of its own."""
        return super().post(request, *args, **kwargs)

    def perform_create(self, serializer):
        self.store(serializer, CREATE_ACTION)


ROLE_ID = OpenApiParameter("id", int, OpenApiParameter.PATH, description="The role's number.")


@extend_schema(parameters=[ROLE_ID])
class RoleDetail(RoleChanges, generics.RetrieveUpdateDestroyAPIView):
    """One role."""

    permission_classes = [AccessPermission, RoleRights]
    serializer_class = RoleSerializer
    lookup_url_kwarg = "id"
    http_method_names = ["get", "put", "delete", "head", "options"]

    def get_queryset(self):
        if self.request.method in permissions.SAFE_METHODS:
            return counted_roles()
        return Role.objects.select_for_update()

    def get_object(self):
        role = super().get_object()
        if self.request.method not in permissions.SAFE_METHODS:
            refuse_beyond_own(self.request, role.permissions, ROLE_BEYOND_OWN)
            refusal = role_holders_refusal(self.request.user, role)
            if refusal is not None:
                raise PermissionDenied(refusal)
            remember("Role", role.pk)
        return role

    def get(self, request, *args, **kwargs):
        """The role with its permission codes and the number of its holders."""
        return super().get(request, *args, **kwargs)

    def put(self, request, *args, **kwargs):
        """Rename the role and set its codes; a non-superuser only when they are all its own, before and after."""
        with transaction.atomic(), changes_recorded():
            return super().put(request, *args, **kwargs)

    def delete(self, request, *args, **kwargs):
        """Delete the role, which its holders lose; a non-superuser only one whose codes are all its own."""
        with transaction.atomic(), changes_recorded():
            return super().delete(request, *args, **kwargs)

    def perform_update(self, serializer):
        self.store(serializer, UPDATE_ACTION)

    def perform_destroy(self, role):
        record_role_event(self.request, role.pk, role.name, DELETE_ACTION)
        role.delete()


@extend_schema(parameters=[ROLE_ID])
class RoleHolderList(generics.ListAPIView):
    """The users who hold a role, by domain and name, paged; for an operator with a scope, those of
    its domains."""

    permission_classes = [AccessPermission, holds(VIEW)]
    serializer_class = RoleHolderSerializer
    pagination_class = LimitOffsetPages

    def get_queryset(self):
        role = get_object_or_404(Role, pk=self.kwargs["id"])
        holders = visible_users(self.request.user, role.users.select_related("manager"))
        return holders.order_by("manager__name", "name", "id")

    def get(self, request, *args, **kwargs):
        """The role's holders, each with its domain, by domain and then name."""
        return super().get(request, *args, **kwargs)


class RolePermissionList(APIView):
    """The permission codes a role may hold, in their fixed order, with what each lets its holder do."""

    permission_classes = [AccessPermission, holds(VIEW)]

    @extend_schema(responses={200: PermissionEntrySerializer(many=True)})
    def get(self, request, format=None):
        """The six permission codes, each with its meaning in the language of the request."""
        entries = [{"code": str(code), "description": str(code.label)} for code in UserPermission]
        return Response(entries, status=status.HTTP_200_OK)
