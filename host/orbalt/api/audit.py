"""The audit trail, for superusers: who read, created, changed or deleted which record."""

from django.utils.translation import gettext as _
from rest_framework import generics, serializers
from rest_framework.exceptions import ValidationError
from rest_framework.permissions import BasePermission

from orbalt.api.pagination import LimitOffsetPages
from orbalt.models import AuditEvent
from orbalt.rest import handlers

ACTIONS = (handlers.CREATE_ACTION, handlers.READ_ACTION, handlers.UPDATE_ACTION, handlers.DELETE_ACTION)
OBJECT_CLASSES = ("Group", "User")


class IsSuperuser(BasePermission):
    def has_permission(self, request, view):
        return bool(request.user is not None and getattr(request.user, "is_superuser", False))


class AuditEventSerializer(serializers.ModelSerializer):
    class Meta:
        model = AuditEvent
        fields = [
            "id",
            "created",
            "operator_domain",
            "operator",
            "client_ip",
            "object_class",
            "object_id",
            "object_type",
            "object_name",
            "action",
        ]


class AuditFilter(serializers.Serializer):
    """The filters of the listing; anything else in the query is refused."""

    action = serializers.ChoiceField(choices=ACTIONS, required=False)
    object_class = serializers.ChoiceField(choices=OBJECT_CLASSES, required=False)
    operator = serializers.CharField(max_length=128, required=False, trim_whitespace=False)
    operator_domain = serializers.CharField(max_length=128, required=False, trim_whitespace=False)

    PAGING = ("limit", "offset")

    def __init__(self, query_params):
        unknown = sorted(set(query_params) - set(self.fields) - set(self.PAGING))
        if unknown:
            raise ValidationError({name: [_("Unknown filter.")] for name in unknown})
        super().__init__(data={name: query_params[name] for name in query_params if name in self.fields})


class AuditEventList(generics.ListAPIView):
    """Audit events, newest first, filtered by `action`, `object_class`, `operator` and `operator_domain`."""

    permission_classes = [IsSuperuser]
    serializer_class = AuditEventSerializer
    pagination_class = LimitOffsetPages

    def get_queryset(self):
        filters = AuditFilter(self.request.query_params)
        filters.is_valid(raise_exception=True)
        return AuditEvent.objects.filter(**filters.validated_data).order_by("-created", "-id")
