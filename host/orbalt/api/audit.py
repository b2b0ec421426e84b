"""The audit trail, for superusers: changes and reads of records, sign-ins and refused operations."""

import json

from django.utils.translation import gettext as _
from drf_spectacular.types import OpenApiTypes
from drf_spectacular.utils import OpenApiParameter, OpenApiResponse, extend_schema, extend_schema_field
from rest_framework import generics, serializers
from rest_framework.exceptions import ValidationError
from rest_framework.permissions import BasePermission
from rest_framework.views import APIView

from orbalt.api.csv_export import csv_answer, csv_text
from orbalt.api.pagination import LimitOffsetPages
from orbalt.models import AuditEvent
from orbalt.rest import handlers

ACTIONS = (
    handlers.CREATE_ACTION,
    handlers.READ_ACTION,
    handlers.UPDATE_ACTION,
    handlers.DELETE_ACTION,
    AuditEvent.SIGN_IN_ACTION,
    AuditEvent.SIGN_IN_FAILED_ACTION,
    AuditEvent.SIGN_IN_THROTTLED_ACTION,
    AuditEvent.REFUSED_ACTION,
    AuditEvent.OTP_ENROLLED_ACTION,
    AuditEvent.OTP_REMOVED_ACTION,
    AuditEvent.OTP_FAILED_ACTION,
    AuditEvent.SESSIONS_ENDED_ACTION,
)
OBJECT_CLASSES = ("Authenticator", "Group", "User", "Role")


class IsSuperuser(BasePermission):
    def has_permission(self, request, view):
        return bool(request.user is not None and getattr(request.user, "is_superuser", False))


@extend_schema_field(
    {
        "type": "object",
        "description": "What a creation, change or deletion changed: each field with its value before and after "
        "(null: none, as before a creation or after a deletion); member lists as names, a password as a fixed mark. "
        "Empty for other entries.",
        "additionalProperties": {"type": "array", "minItems": 2, "maxItems": 2, "items": {}},
    }
)
class ChangesField(serializers.JSONField):
    pass


class AuditEventSerializer(serializers.ModelSerializer):
    changes = ChangesField(read_only=True)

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
            "route",
            "count",
            "changes",
        ]


def accepted(values):
    return ", ".join(values)


class AcceptedChoiceField(serializers.ChoiceField):
    """A choice whose refusal names the accepted values."""

    def to_internal_value(self, data):
        if data not in self.choices:
            message = _('Unknown value "%(value)s"; accepted: %(accepted)s.')
            raise ValidationError(message % {"value": data, "accepted": accepted(self.choices)})
        return data


class AuditFilter(serializers.Serializer):
    """The filters of the listing; anything else in the query is refused."""

    action = AcceptedChoiceField(choices=ACTIONS, required=False)
    object_class = AcceptedChoiceField(choices=OBJECT_CLASSES, required=False)
    operator = serializers.CharField(max_length=128, required=False, trim_whitespace=False)
    operator_domain = serializers.CharField(max_length=128, required=False, trim_whitespace=False)
    object_id = serializers.CharField(max_length=64, required=False, trim_whitespace=False)
    since = serializers.DateTimeField(required=False, input_formats=["iso-8601"])
    until = serializers.DateTimeField(required=False, input_formats=["iso-8601"])

    PAGING = ("limit", "offset")
    LOOKUPS = {"since": "created__gte", "until": "created__lte"}

    def __init__(self, query_params):
        unknown = sorted(set(query_params) - set(self.fields) - set(self.PAGING))
        if unknown:
            message = _("Unknown filter; accepted: %(accepted)s.") % {
                "accepted": accepted([*self.fields, *self.PAGING])
            }
            raise ValidationError({name: [message] for name in unknown})
        super().__init__(data={name: query_params[name] for name in query_params if name in self.fields})

    def validate(self, attrs):
        if "since" in attrs and "until" in attrs and attrs["since"] > attrs["until"]:
            raise ValidationError({"since": [_("The start of the period is after its end.")]})
        return attrs

    def lookups(self):
        """The validated filters as query lookups."""
        return {self.LOOKUPS.get(name, name): value for name, value in self.validated_data.items()}


def text_parameter(name, description, enum=None, max_length=None):
    schema = {"type": "string"} if enum else {"type": "string", "minLength": 1}
    if max_length is not None:
        schema["maxLength"] = max_length
    return OpenApiParameter(name, schema, OpenApiParameter.QUERY, description=description, enum=enum)


FILTER_PARAMETERS = [
    text_parameter("action", "Only entries of this action.", enum=list(ACTIONS)),
    text_parameter(
        "object_class",
        "Only entries about records of this class (a refusal names the domain when its route names no record).",
        enum=list(OBJECT_CLASSES),
    ),
    text_parameter("operator", "Only entries of this operator (for sign-ins: the user name as typed).", max_length=128),
    text_parameter(
        "operator_domain", "Only entries of operators of this domain (for sign-ins: as typed).", max_length=128
    ),
    text_parameter(
        "object_id", "Only entries about this record: a group's or user's uuid, a role's number.", max_length=64
    ),
    OpenApiParameter(
        "since",
        OpenApiTypes.DATETIME,
        OpenApiParameter.QUERY,
        description="Only entries made at this moment or later (ISO 8601; without a zone, UTC).",
    ),
    OpenApiParameter(
        "until",
        OpenApiTypes.DATETIME,
        OpenApiParameter.QUERY,
        description="Only entries made at this moment or earlier (ISO 8601; without a zone, UTC).",
    ),
]


class AuditEventList(generics.ListAPIView):
    """Audit events, newest first, filtered by `action`, `object_class`, `operator`, `operator_domain`,
    `object_id`, `since` and `until`.

    Actions: `create`, `read`, `update`, `delete` of a record (a role's `object_id` is its number);
    `sign_in`, `sign_in_failed` and `sign_in_throttled` (answered 429) with the domain and user name
    as typed, never the password; `refused` (an operation answered 403: the operator, the route and
    the uuid of its target); `sessions_ended` (the operator who ended them, the user whose they were,
    and as `object_type` which: `one`, `others`, `all`); `otp_enrolled`, `otp_removed` (by the
    operator) and `otp_failed` (a right password with a wrong code) of a user's second factor.
    `count` says how many times an entry happened: a failed or throttled sign-in of one account
    from one address, or a refusal of one operator on one route from one address, repeated within
    a minute is one entry. A `create`, `update` or `delete` of a group, user or role says in
    `changes` what it changed: `{"field": [before, after]}`, member lists as names, a password as a
    fixed mark only. An unknown filter or value answers 400 with the accepted ones.
    """

    permission_classes = [IsSuperuser]
    serializer_class = AuditEventSerializer
    pagination_class = LimitOffsetPages

    @extend_schema(parameters=FILTER_PARAMETERS)
    def get(self, request, *args, **kwargs):
        return super().get(request, *args, **kwargs)

    def get_queryset(self):
        filters = AuditFilter(self.request.query_params)
        filters.is_valid(raise_exception=True)
        return AuditEvent.objects.filter(**filters.lookups()).order_by("-created", "-id")


EXPORT_COLUMNS = [
    "created",
    "operator_domain",
    "operator",
    "client_ip",
    "action",
    "object_class",
    "object_type",
    "object_id",
    "object_name",
    "route",
    "changes",
]


class AuditExport(APIView):
    """The audit entries that the same filters as the listing select, newest first, as CSV.

    The answer is streamed: the file's first line names the columns, then one line an entry,
    however many there are. Cells that would start a spreadsheet formula are prefixed with `'`.
    """

    permission_classes = [IsSuperuser]
    CHUNK = 2000

    def perform_content_negotiation(self, request, force=False):
        # the file is CSV whatever the client accepts; refusals are JSON, as everywhere
        return super().perform_content_negotiation(request, force=True)

    @extend_schema(
        parameters=FILTER_PARAMETERS,
        responses={
            (200, "text/csv"): OpenApiResponse(
                OpenApiTypes.STR, description="The filtered audit events, newest first, one CSV line each."
            )
        },
        operation_id="webui_audit_export",
    )
    def get(self, request, format=None):
        filters = AuditFilter(request.query_params)
        filters.is_valid(raise_exception=True)
        rows = (
            AuditEvent.objects.filter(**filters.lookups())
            .order_by("-created", "-id")
            .values_list(*EXPORT_COLUMNS)
            .iterator(chunk_size=self.CHUNK)
        )

        def cells():
            for created, *rest, changes in rows:
                changed = json.dumps(changes, ensure_ascii=False, sort_keys=True) if changes else ""
                yield [created.isoformat(), *map(csv_text, rest), csv_text(changed)]

        return csv_answer(EXPORT_COLUMNS, cells(), "audit.csv")
