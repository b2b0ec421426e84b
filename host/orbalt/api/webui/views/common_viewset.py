"""The base view set of records that belong to a parent record (a domain's groups and users)."""

import functools
import logging
import random
import time

from django.conf import settings
from django.db import IntegrityError, OperationalError, connection, transaction
from django.http import Http404
from django.shortcuts import get_object_or_404
from django.template.response import SimpleTemplateResponse
from django.utils import timezone
from django.utils.translation import gettext as _
from drf_spectacular.types import OpenApiTypes
from drf_spectacular.utils import OpenApiResponse, extend_schema
from rest_framework import status, viewsets
from rest_framework.response import Response

from orbalt.api.csv_export import EXPORTS, csv_answer
from orbalt.api.decorators import has_role_permission, require_permission
from orbalt.api.filter_backends import SEARCH, BoundedSearch, ColumnOrdering, ListingFilters
from orbalt.api.listing_filters import GROUP_FILTERS, USER_FILTERS
from orbalt.api.ordering import GROUP_COLUMNS, USER_COLUMNS
from orbalt.api.pagination import OptionalLimitOffsetPagination
from orbalt.api.permissions import AccessPermission
from orbalt.changes import changes_recorded, remember
from orbalt.models import UserPermission
from orbalt.rest.helpers import FormQuerySerializer, groups_searched
from orbalt.text import is_storable_text
from tolvan.core.util.model import processUuid
from tolvan.models import Authenticator, Group

logger = logging.getLogger(__name__)

# Methods that change records; each request of one runs as one transaction.
CHANGING_METHODS = ("post", "put", "patch", "delete")
# How many times a change that met another one in the database is tried before the answer is 503.
CHANGE_ATTEMPTS = 5
# PostgreSQL's codes of a transaction that lost to another: serialization failure, deadlock. A lock
# not had within the lock timeout (55P03) is not among them: another attempt would wait as long again,
# so it is answered 503 at once.
CONTENTION_CODES = ("40001", "40P01")
LOCK_NOT_AVAILABLE = "55P03"


def waited_too_long_for_a_lock(error):
    """True for a statement that the database stopped after the lock timeout."""
    return getattr(error.__cause__, "sqlstate", None) == LOCK_NOT_AVAILABLE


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
    filter_backends = [BoundedSearch, ListingFilters, ColumnOrdering]
    # The search itself is `get_queryset`'s, so the search backend only holds the text's bound.
    search_str = SEARCH
    search_fields = ()
    # The sortable columns and the filters of each model's listing, by model name: the view sets
    # built on this base declare their model and serializer class and nothing else.
    ordering_columns = {"Group": GROUP_COLUMNS, "User": USER_COLUMNS}
    listing_filters = {"Group": GROUP_FILTERS, "User": USER_FILTERS}
    # The domain of the route as this request looked it up, with the uuid it was found by
    # (`(uuid, domain)`), kept by the view modules so that it is looked up once a request.
    route_domain = None

    def dispatch(self, request, *args, **kwargs):
        method = request.method.lower()
        if method in CHANGING_METHODS and method in self.http_method_names and hasattr(self, method):
            setattr(self, method, functools.partial(self.run_change, getattr(self, method)))
        return super().dispatch(request, *args, **kwargs)

    def run_change(self, operation, request, *args, **kwargs):
        """Runs a changing operation as one transaction together with its audit event and stamps.

        An answer of 400 or above keeps nothing. A transaction that lost to a concurrent change is
        tried again from the start, up to CHANGE_ATTEMPTS times, and then answered 503; one whose
        statement waited for a lock past the lock timeout is answered 503 at once. The database's own
        text goes to the log only. The operation's permission guard is asked before the transaction
        opens, so that a refusal holds no transaction.
        """
        guard = getattr(operation, "permission", None)
        if guard is not None:
            require_permission(request, guard)
        for attempt in range(1, CHANGE_ATTEMPTS + 1):
            try:
                with transaction.atomic(), changes_recorded():
                    self.domain_stamps = {}
                    # another attempt reads the domain again, as it reads everything else
                    self.route_domain = None
                    response = operation(request, *args, **kwargs)
                    if response.status_code >= status.HTTP_400_BAD_REQUEST:
                        transaction.set_rollback(True)
                    else:
                        self.write_domain_stamps()
                return response
            except (IntegrityError, OperationalError) as error:
                if waited_too_long_for_a_lock(error):
                    logger.error("%s %s: gave up waiting for a lock: %s", request.method, request.path, error)
                    return self.contention_answer()
                if not lost_to_another_change(error):
                    raise
                logger.warning("%s %s: attempt %d lost: %s", request.method, request.path, attempt, error)
                time.sleep(random.uniform(0, 0.01 * attempt))
            finally:
                self.domain_stamps = None
        logger.error("%s %s: gave up after %d attempts", request.method, request.path, CHANGE_ATTEMPTS)
        return self.contention_answer()

    @staticmethod
    def contention_answer():
        return Response(
            {"detail": _("The records are being changed by someone else; try again.")},
            status=status.HTTP_503_SERVICE_UNAVAILABLE,
            headers={"Retry-After": "1"},
        )

    # Every change of a domain's records takes its row locks in one order, so that no two changes
    # wait for each other:
    # 1. the rows it names, once it is allowed (the guard and the refusals come first, on rows read
    #    without a lock): the record of the route and the groups that the body names as members,
    #    in the order of their uuids (`lock_change`);
    # 2. the domain's row, written last of all for its stamp (`_set_update_parents_audit`).
    # The domain's row is thus held only from its stamp to the commit: the changes of one domain
    # meet there and nowhere else, unless they name the same rows.

    def lock_change(self, record=None):
        """Locks the rows this change names until it ends; gives back `record` (None for a creation)
        as the last committed change left it, or answers 404 when that change deleted it.

        The record is locked for a deletion or a key update, the strongest lock the change may need,
        so that it is never raised halfway and so that no change naming it as a member goes on with
        what it is about to change. The member groups are locked only against their deletion and
        their own changes (FOR KEY SHARE), so that changes naming the same groups do not wait for
        each other.
        """
        members = self.named_members()
        if record is None:
            self.lock_members(members)
            return None
        key = record.uuid
        self.lock_members([member for member in members if member < key])
        locked = self.model._default_manager.select_for_update(of=("self",)).filter(pk=record.pk).first()
        if locked is None:
            raise Http404
        self.lock_members([member for member in members if member > key])
        # As it is before the change, for the change's audit event.
        remember(self.model.__name__, locked.uuid)
        return locked

    def named_members(self):
        """The uuids, in order, of the groups that the body names in the serializer's `lock_rows`
        fields; none for a deletion, or for a list that the serializer will refuse anyway."""
        body = self.request.data
        if self.request.method == "DELETE" or not isinstance(body, dict):
            return []
        named = set()
        for name, field in self.serializer_class._declared_fields.items():
            names = body.get(name)
            if not getattr(field, "lock_rows", False) or not isinstance(names, list):
                continue
            if len(names) > settings.BROKER_MAX_LIST_LENGTH:
                return []
            if not all(isinstance(member, str) and is_storable_text(member) for member in names):
                return []
            named.update(names)
        return sorted(named)

    def lock_members(self, uuids):
        """Locks the groups of the route's domain with these uuids, in the order of their uuids."""
        if not uuids or connection.vendor != "postgresql":
            return
        groups, domains = (connection.ops.quote_name(model._meta.db_table) for model in (Group, Authenticator))
        statement = (
            f"SELECT 1 FROM {groups} WHERE manager_id IN (SELECT id FROM {domains} WHERE uuid = %s)"
            ' AND uuid = ANY(%s) ORDER BY uuid COLLATE "C" FOR KEY SHARE'
        )
        with connection.cursor() as cursor:
            cursor.execute(statement, [self.kwargs.get("auth_uuid", "").lower(), uuids])

    def list(self, request, *args, **kwargs):
        """The rows of `get_queryset`, through `filter_queryset`: all of them, or one page when
        `limit`/`offset` are given."""
        rows = self.filter_queryset(self.get_queryset())
        page = self.paginate_queryset(rows)
        if page is not None:
            return self.get_paginated_response(self.get_serializer(page, many=True).data)
        return Response(self.get_serializer(rows, many=True).data)

    @extend_schema(
        responses={
            (200, "text/csv"): OpenApiResponse(
                OpenApiTypes.STR, description="The records, one CSV line each, after a line naming the columns."
            )
        },
    )
    @has_role_permission(UserPermission.AUTHENTICATOR_VIEW)
    def export_csv(self, request, *args, **kwargs):
        """The records that the listing with the same `search`, filters and `ordering` answers, as CSV, streamed."""
        export = EXPORTS[self.model_name()]
        rows = self.filter_queryset(self.get_queryset())
        return csv_answer(export.columns, export.rows(rows), export.filename)

    def perform_content_negotiation(self, request, force=False):
        # an export is CSV whatever the client accepts; its refusals are JSON, as everywhere
        return super().perform_content_negotiation(request, force=force or self.action == "export_csv")

    def get_ordering_columns(self):
        """The columns this view set's listing may be sorted by (see orbalt.api.ordering)."""
        return self.ordering_columns.get(self.model_name(), {})

    def get_listing_filters(self):
        """The filters of this view set's listing (see orbalt.api.listing_filters)."""
        return self.listing_filters.get(self.model_name(), ())

    def model_name(self):
        return getattr(getattr(self, "model", None), "__name__", None)

    def create(self, request, *args, **kwargs):
        """Validate the body; store it through `perform_create` and answer 201 with the record."""
        self.lock_change()
        serializer = self.get_serializer(data=request.data)
        if not serializer.is_valid():
            return Response(serializer.errors, status=status.HTTP_400_BAD_REQUEST)
        self.perform_create(serializer)
        return Response(serializer.data, status=status.HTTP_201_CREATED)

    def perform_create(self, serializer):
        serializer.save()

    def gui(self, request, *args, **kwargs):
        """The form description that `get_gui_params` builds.

        With `choices=search`, a field of the domain's groups offers only those that the `record`
        being changed holds (none without one) and says where the others are searched, so that a
        screen which finds them as the operator types is not sent the whole list.
        """
        query = FormQuerySerializer(data=request.query_params)
        query.is_valid(raise_exception=True)
        if query.validated_data["choices"] == "all":
            return Response(self.get_gui_params(**kwargs))
        held = []
        if query.validated_data["record"]:
            record = get_object_or_404(
                self.model,
                uuid=processUuid(query.validated_data["record"].lower()),
                manager__uuid=kwargs.get("auth_uuid", "").lower(),
            )
            held = record.groups.all()
        with groups_searched(held):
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
        """Stamp the parent domain with the time and the operator of a change to one of its records.

        Within a change the stamp is written when the change has done everything else, so that the
        domain's row is the last row it locks (see `lock_change`).
        """
        if getattr(self, "domain_stamps", None) is None:
            self._stamp(parent)
            return
        self.domain_stamps[parent.pk] = parent

    def write_domain_stamps(self):
        for parent in self.domain_stamps.values():
            self._stamp(parent)

    def finalize_response(self, request, response, *args, **kwargs):
        response = super().finalize_response(request, response, *args, **kwargs)
        if isinstance(response, SimpleTemplateResponse):
            response.add_post_render_callback(self.release_response)
        return response

    def release_response(self, response):
        """Once the answer is rendered, the view lets go of it.

        DRF keeps the answer on its view, and the answer in its own renderer context beside the
        view: reference cycles that only a full collection frees, and a worker that builds large
        answers (with the collector paused, its start-up heap frozen) rarely runs one, so every
        listing answered would stay in memory until then. Without these references the answer is
        freed as soon as the server has sent it.
        """
        self.__dict__.pop("response", None)
        if isinstance(getattr(response, "renderer_context", None), dict):
            response.renderer_context.pop("response", None)
