"""Read-only listings of the administration front end: domains, pools and providers.

Each listing is paged (`limit`/`offset`) and costs the same number of queries whatever its length:
the counts come as subqueries of the one query that reads the page.
"""

from django.db.models import (
    BooleanField,
    Case,
    Count,
    ExpressionWrapper,
    IntegerField,
    OuterRef,
    Q,
    Subquery,
    Value,
    When,
)
from django.db.models.functions import Coalesce
from django.shortcuts import get_object_or_404
from django.utils.translation import gettext as _
from drf_spectacular.utils import extend_schema
from rest_framework import generics, serializers

from orbalt.api.filter_backends import SEARCH, SEARCH_PARAMETER, BoundedSearch, ColumnOrdering
from orbalt.api.ordering import DOMAIN_COLUMNS, POOL_COLUMNS, PROVIDER_COLUMNS, ordering_parameter
from orbalt.api.pagination import LimitOffsetPages
from orbalt.api.permissions import AccessPermission, holds
from orbalt.models import UserPermission
from orbalt.scope import visible_domains
from tolvan.core.ui.images import DEFAULT_THUMB_BASE64
from tolvan.core.util.State import State
from tolvan.models import Authenticator, DeployedService, Group, Provider, Service, User, UserService


def count_of(model, field, condition=None):
    """The number of `model` rows whose `field` points at the outer row, as a subquery (0 when none)."""
    rows = model.objects.order_by().filter(**{field: OuterRef("pk")})
    if condition is not None:
        rows = rows.filter(condition)
    rows = rows.values(field).annotate(total=Count("pk")).values("total")
    return Coalesce(Subquery(rows, output_field=IntegerField()), Value(0))


class SearchedListView(generics.ListAPIView):
    """A paged listing, narrowed by `search` on the name and sorted by `ordering` (of `ordering_columns`)."""

    permission_classes = [AccessPermission]
    pagination_class = LimitOffsetPages
    filter_backends = [BoundedSearch, ColumnOrdering]
    search_str = SEARCH
    search_fields = ("name",)
    ordering_columns = {}

    def get_ordering_columns(self):
        return self.ordering_columns


class DomainEntrySerializer(serializers.ModelSerializer):
    id = serializers.CharField(source="uuid")
    users_count = serializers.IntegerField()
    groups_count = serializers.IntegerField()
    kind = serializers.ChoiceField(
        choices=["directory"],
        required=False,
        help_text="`directory` for a domain whose users and groups are read from an LDAP or Active Directory "
        "server; an internal domain's entry has no `kind`.",
    )

    class Meta:
        model = Authenticator
        fields = ["id", "name", "comments", "users_count", "groups_count", "kind"]

    def to_representation(self, domain):
        entry = super().to_representation(domain)
        if entry.get("kind") != "directory":
            del entry["kind"]
        return entry


def counted_domains():
    return Authenticator.objects.annotate(
        users_count=count_of(User, "manager"),
        groups_count=count_of(Group, "manager"),
        kind=Case(When(directory__isnull=False, then=Value("directory")), default=Value("internal")),
    )


@extend_schema(parameters=[SEARCH_PARAMETER, ordering_parameter(DOMAIN_COLUMNS)])
class DomainList(SearchedListView):
    """The authentication domains, by name, with the number of their users and groups; for an
    operator with a scope, only its domains."""

    permission_classes = [AccessPermission, holds(UserPermission.AUTHENTICATOR_VIEW)]
    serializer_class = DomainEntrySerializer
    ordering_columns = DOMAIN_COLUMNS

    def get_queryset(self):
        return visible_domains(self.request.user, counted_domains())


class PoolEntrySerializer(serializers.ModelSerializer):
    id = serializers.CharField(source="uuid")
    state_name = serializers.SerializerMethodField()
    service = serializers.CharField(source="service.name")
    provider = serializers.CharField(source="service.provider.name")
    thumb = serializers.SerializerMethodField()
    restrained = serializers.BooleanField()
    user_services_count = serializers.IntegerField()
    usable_count = serializers.IntegerField()
    error_count = serializers.IntegerField()

    class Meta:
        model = DeployedService
        fields = [
            "id",
            "name",
            "state",
            "state_name",
            "service",
            "provider",
            "thumb",
            "restrained",
            "user_services_count",
            "usable_count",
            "error_count",
        ]

    def get_state_name(self, pool) -> str:
        return _(pool.get_state_display())

    def get_thumb(self, pool) -> str:
        """The pool's image thumbnail (base64 PNG); the broker's default one when the pool has no image."""
        return pool.image.thumb64 if pool.image else DEFAULT_THUMB_BASE64


@extend_schema(parameters=[SEARCH_PARAMETER, ordering_parameter(POOL_COLUMNS)])
class PoolList(SearchedListView):
    """The workplace pools, by name: state, restrained flag and the counts of their workplaces.

    `user_services_count` counts the workplaces that are neither removed nor in error; a pool is
    restrained when it holds at least the configured number of workplaces in error.
    """

    permission_classes = [AccessPermission, holds(UserPermission.DEPLOYED_SERVICE_VIEW)]
    serializer_class = PoolEntrySerializer
    ordering_columns = POOL_COLUMNS

    def get_queryset(self):
        pools = (
            DeployedService.objects.select_related("service__provider", "image")
            .annotate(
                user_services_count=count_of(
                    UserService, "deployed_service", ~Q(state__in=[State.REMOVED, State.ERROR])
                ),
                usable_count=count_of(UserService, "deployed_service", Q(state=State.USABLE)),
                error_count=count_of(UserService, "deployed_service", Q(state=State.ERROR)),
            )
            .annotate(
                restrained=ExpressionWrapper(
                    Q(error_count__gte=DeployedService.restraint_limit()), output_field=BooleanField()
                )
            )
        )
        return pools


class ProviderEntrySerializer(serializers.ModelSerializer):
    id = serializers.CharField(source="uuid")
    maintenance = serializers.BooleanField(source="maintenance_mode")
    services_count = serializers.IntegerField()
    pools_count = serializers.IntegerField()

    class Meta:
        model = Provider
        fields = ["id", "name", "maintenance", "services_count", "pools_count"]


@extend_schema(parameters=[SEARCH_PARAMETER, ordering_parameter(PROVIDER_COLUMNS)])
class ProviderList(SearchedListView):
    """The resource providers, by name: maintenance state and the number of their templates and pools."""

    permission_classes = [AccessPermission, holds(UserPermission.PROVIDER_VIEW)]
    serializer_class = ProviderEntrySerializer
    ordering_columns = PROVIDER_COLUMNS

    def get_queryset(self):
        providers = Provider.objects.annotate(
            services_count=count_of(Service, "provider"),
            pools_count=count_of(DeployedService, "service__provider"),
        )
        return providers


class DomainDetail(generics.RetrieveAPIView):
    """One authentication domain, with the number of its users and groups."""

    permission_classes = [AccessPermission, holds(UserPermission.AUTHENTICATOR_VIEW)]
    serializer_class = DomainEntrySerializer

    def get_object(self):
        return get_object_or_404(counted_domains(), uuid=self.kwargs["auth_uuid"].lower())
