"""The base view set of records that belong to a parent record (a domain's groups and users)."""

from django.utils import timezone
from rest_framework import status, viewsets
from rest_framework.response import Response

from orbalt.api.pagination import OptionalLimitOffsetPagination
from orbalt.api.permissions import AccessPermission


class ChildCommonViewSet(viewsets.GenericViewSet):
    permission_classes = [AccessPermission]
    pagination_class = OptionalLimitOffsetPagination
    search_str = "search"

    def list(self, request, *args, **kwargs):
        """The rows of `get_queryset`: all of them, or one page when `limit`/`offset` are given."""
        rows = self.get_queryset()
        page = self.paginate_queryset(rows)
        if page is not None:
            return self.get_paginated_response(self.get_serializer(page, many=True).data)
        return Response(self.get_serializer(rows, many=True).data)

    def create(self, request, *args, **kwargs):
        """Validate the body; store it through `perform_create` and answer 201 with the record."""
        serializer = self.get_serializer(data=request.data)
        if not serializer.is_valid():
            return Response(serializer.errors, status=status.HTTP_400_BAD_REQUEST)
        self.perform_create(serializer)
        return Response(serializer.data, status=status.HTTP_201_CREATED)

    def perform_create(self, serializer):
        serializer.save()

    def gui(self, request, *args, **kwargs):
        """The form description that `get_gui_params` builds."""
        return Response(self.get_gui_params(**kwargs))

    def get_gui_params(self, **kwargs):
        return []

    def _stamp(self, record):
        record.modified = timezone.now()
        record.modified_by = self.request.user.name
        record.save(update_fields=["modified", "modified_by"])

    def _set_read_instance_audit(self, record):
        """Stamp the record with the time and the operator of this change."""
        self._stamp(record)

    def _set_update_parents_audit(self, parent):
        """Stamp the parent domain with the time and the operator of a change to one of its records."""
        self._stamp(parent)
