"""The base view set of records that belong to a parent record (a domain's groups and users)."""

import functools
import logging
import random
import time

from django.db import IntegrityError, OperationalError, transaction
from django.utils import timezone
from django.utils.translation import gettext as _
from rest_framework import status, viewsets
from rest_framework.response import Response

from orbalt.api.ordering import GROUP_COLUMNS, USER_COLUMNS, ordered
from orbalt.api.pagination import OptionalLimitOffsetPagination
from orbalt.api.permissions import AccessPermission
from tolvan.core.util.model import processUuid

logger = logging.getLogger(__name__)

# Methods that change records; each request of one runs as one transaction.
CHANGING_METHODS = ("post", "put", "patch", "delete")
# How many times a change that met another one in the database is tried before the answer is 503.
CHANGE_ATTEMPTS = 5
# PostgreSQL's codes of a transaction that lost to another: serialization failure, deadlock, lock
# not available.
CONTENTION_CODES = ("40001", "40P01", "55P03")
# The sortable columns of each model's listing.
LISTING_COLUMNS = {"Group": GROUP_COLUMNS, "User": USER_COLUMNS}


def lost_to_another_change(error):
    """True for a database error that a concurrent change caused, which a new attempt may not meet.

    A uniqueness or reference failure means that another change was committed between validation
    and storage: the next attempt validates against it and answers in the serializer's own words.
    """
    if isinstance(error, IntegrityError):
        return True
    return getattr(error.__cause__, "sqlstate", None) in CONTENTION_CODES


class ChildCommonViewSet(viewsets.GenericViewSet):
    permission_classes = [AccessPermission]
    pagination_class = OptionalLimitOffsetPagination
    search_str = "search"

    def dispatch(self, request, *args, **kwargs):
        method = request.method.lower()
        if method in CHANGING_METHODS and method in self.http_method_names and hasattr(self, method):
            setattr(self, method, functools.partial(self.run_change, getattr(self, method)))
        return super().dispatch(request, *args, **kwargs)

    def run_change(self, operation, request, *args, **kwargs):
        """Runs a changing operation as one transaction together with its audit event and stamps.

        An answer of 400 or above keeps nothing. A transaction that lost to a concurrent change is
        tried again from the start, up to CHANGE_ATTEMPTS times, and then answered 503; the
        database's own text goes to the log only.
        """
        for attempt in range(1, CHANGE_ATTEMPTS + 1):
            try:
                with transaction.atomic():
                    self.lock_named_record()
                    response = operation(request, *args, **kwargs)
                    if response.status_code >= status.HTTP_400_BAD_REQUEST:
                        transaction.set_rollback(True)
                return response
            except (IntegrityError, OperationalError) as error:
                if not lost_to_another_change(error):
                    raise
                logger.warning("%s %s: attempt %d lost: %s", request.method, request.path, attempt, error)
                time.sleep(random.uniform(0, 0.01 * attempt))
        logger.error("%s %s: gave up after %d attempts", request.method, request.path, CHANGE_ATTEMPTS)
        return Response(
            {"detail": _("The records are being changed by someone else; try again.")},
            status=status.HTTP_503_SERVICE_UNAVAILABLE,
            headers={"Retry-After": "1"},
        )

    def lock_named_record(self):
        """Locks the record that the route names, if any, until the transaction ends.

        A change or deletion then finds the record as the last committed change left it, and one
        that comes after its deletion does not find it at all. The lock leaves references to the
        record free (it is not a key update), so that a change naming it as a member does not wait.
        """
        if "uuid" not in self.kwargs or getattr(self, "model", None) is None:
            return
        rows = self.model.objects.select_for_update(no_key=True, of=("self",)).filter(
            uuid=processUuid(self.kwargs["uuid"].lower()), manager__uuid=self.kwargs.get("auth_uuid", "").lower()
        )
        list(rows.values_list("pk"))

    def list(self, request, *args, **kwargs):
        """The rows of `get_queryset` in the `ordering` asked for: all of them, or one page when
        `limit`/`offset` are given."""
        rows = ordered(self.get_queryset(), request, self.ordering_columns())
        page = self.paginate_queryset(rows)
        if page is not None:
            return self.get_paginated_response(self.get_serializer(page, many=True).data)
        return Response(self.get_serializer(rows, many=True).data)

    def ordering_columns(self):
        """The columns the listing may be sorted by (see orbalt.api.ordering)."""
        return LISTING_COLUMNS.get(getattr(getattr(self, "model", None), "__name__", None), {})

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
