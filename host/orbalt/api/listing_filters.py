"""The filters of the group and user listings, each a query parameter naming one value.

A parameter left out or empty filters nothing, so a listing asked without them answers as it
always has. A value the filter does not know is refused with 400, naming the accepted ones.
"""

from django.db.models import Exists, OuterRef
from django.utils.translation import gettext as _
from drf_spectacular.utils import OpenApiParameter
from rest_framework.exceptions import ValidationError

from orbalt.models import SecondFactor
from tolvan.core.util.State import State
from tolvan.models import Group


def with_second_factor(rows, held):
    """The users who sign in with an active second factor (`held`), or those who do not."""
    active = Exists(SecondFactor.objects.filter(user=OuterRef("pk"), active=True))
    return rows.filter(active if held else ~active)


class ListingFilter:
    """One filter: the query parameter, its accepted values and, for each, how it narrows the rows."""

    def __init__(self, name, narrowings, description):
        self.name = name
        self.narrowings = narrowings
        self.description = description

    def apply(self, rows, request):
        value = request.query_params.get(self.name, "")
        if value == "":
            return rows
        if value not in self.narrowings:
            message = _('Unknown value "%(value)s"; accepted: %(accepted)s.') % {
                "value": value,
                "accepted": ", ".join(self.narrowings),
            }
            raise ValidationError({self.name: [message]})
        return self.narrowings[value](rows)

    def parameter(self):
        return OpenApiParameter(
            self.name, {"type": "string", "enum": ["", *self.narrowings]}, description=self.description
        )


def flag(field):
    return {"true": lambda rows: rows.filter(**{field: True}), "false": lambda rows: rows.filter(**{field: False})}


USER_FILTERS = (
    ListingFilter(
        "state",
        {
            code: (lambda rows, code=code: rows.filter(state=code))
            for code in (State.ACTIVE, State.INACTIVE, State.BLOCKED)
        },
        "Only the users in this state: A active, I inactive, B blocked. Empty: all.",
    ),
    ListingFilter(
        "is_admin", flag("is_admin"), "`true`: only the administrators; `false`: only the others. Empty: all."
    ),
    ListingFilter(
        "second_factor",
        {"true": lambda rows: with_second_factor(rows, True), "false": lambda rows: with_second_factor(rows, False)},
        "`true`: only the users who sign in with a second factor; `false`: only those without. Empty: all.",
    ),
)
GROUP_FILTERS = (
    ListingFilter(
        "type",
        {
            Group.DATA_TYPE_GROUP: lambda rows: rows.filter(is_meta=False),
            Group.DATA_TYPE_META: lambda rows: rows.filter(is_meta=True),
        },
        "Only the groups of this type: `group` plain groups, `meta` meta groups. Empty: all.",
    ),
)


def filtered(rows, request, filters):
    """`rows` narrowed by each of `filters` the request gives a value."""
    for listing_filter in filters:
        rows = listing_filter.apply(rows, request)
    return rows


def filter_parameters(filters):
    return [listing_filter.parameter() for listing_filter in filters]
