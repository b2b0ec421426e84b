"""The filter backends of every listing: the search text's bound, the listing's filters, `ordering`.

A listing view lists them in `filter_backends`, as DRF's own `SearchFilter` and `OrderingFilter`
are listed, and DRF's `filter_queryset` applies them in that order. The view says what they work on:

- `search_str`: the name of the search parameter (`search`); `search_fields`: the fields the text is
  looked for in, each in any letter case (none where `get_queryset` searches already, as in the
  group and user view sets);
- `get_listing_filters()`: the filters of orbalt.api.listing_filters;
- `get_ordering_columns()`: the sortable columns of orbalt.api.ordering.
"""

from functools import reduce
from operator import or_

from django.db.models import Q
from django.utils.translation import gettext as _
from drf_spectacular.utils import OpenApiParameter
from rest_framework.exceptions import ValidationError
from rest_framework.filters import BaseFilterBackend

from orbalt.api.listing_filters import filtered
from orbalt.api.ordering import ordered

SEARCH = "search"
SEARCH_MAX_LENGTH = 128

SEARCH_PARAMETER = OpenApiParameter(
    SEARCH,
    {"type": "string", "maxLength": SEARCH_MAX_LENGTH, "pattern": r"^[^\x00]*$"},
    description="Only the records whose name (for groups their comments too, for users their real name and "
    "comments) contains this text, in any letter case. At most %d characters; a longer text is answered 400. "
    "Empty: all records." % SEARCH_MAX_LENGTH,
)


class BoundedSearch(BaseFilterBackend):
    """Refuses a search text longer than SEARCH_MAX_LENGTH (400); narrows the rows to those whose
    `search_fields` contain the text, in any letter case."""

    def filter_queryset(self, request, queryset, view):
        name = getattr(view, "search_str", SEARCH)
        text = request.query_params.get(name, "")
        if len(text) > SEARCH_MAX_LENGTH:
            message = _("At most %(limit)d characters are allowed.") % {"limit": SEARCH_MAX_LENGTH}
            raise ValidationError({name: [message]})
        fields = getattr(view, "search_fields", ())
        if not text or not fields:
            return queryset
        return queryset.filter(reduce(or_, (Q(**{field + "__icontains": text}) for field in fields)))


class ListingFilters(BaseFilterBackend):
    """The rows narrowed by each of the view's listing filters that the query gives a value."""

    def filter_queryset(self, request, queryset, view):
        return filtered(queryset, request, view.get_listing_filters())


class ColumnOrdering(BaseFilterBackend):
    """The rows in the `ordering` the query asks for, among the view's sortable columns."""

    def filter_queryset(self, request, queryset, view):
        return ordered(queryset, request, view.get_ordering_columns())
