"""`ordering` of the listings: a comma-separated list of named columns, each `-` for descending.

Each listing names the columns it may be sorted by; the record's id breaks ties so that pages do
not overlap. Texts sort in any letter case (`nc4` between `Legal` and `Support`), on every database.
An unknown column is refused with the accepted ones.
"""

from django.core.exceptions import FieldDoesNotExist
from django.db.models import CharField, F, TextField
from django.db.models.functions import Lower
from django.utils.translation import gettext as _
from drf_spectacular.utils import OpenApiParameter
from rest_framework.exceptions import ValidationError

ORDERING = "ordering"

# The sortable columns of each listing, by the name the query uses: the model field behind it.
# `kind` sorts by the group's type (plain groups first); the page sorts by that name.
GROUP_COLUMNS = {"name": "name", "comments": "comments", "kind": "is_meta"}
USER_COLUMNS = {
    "name": "name",
    "real_name": "real_name",
    "state": "state",
    "is_admin": "is_admin",
    "last_access": "last_access",
}
DOMAIN_COLUMNS = {"name": "name", "comments": "comments", "users_count": "users_count", "groups_count": "groups_count"}
POOL_COLUMNS = {
    "name": "name",
    "state": "state",
    "user_services_count": "user_services_count",
    "usable_count": "usable_count",
    "error_count": "error_count",
}
PROVIDER_COLUMNS = {"name": "name", "services_count": "services_count", "pools_count": "pools_count"}


def ordered(rows, request, columns):
    """`rows` in the order the request's `ordering` asks for; as they are when it asks for none."""
    text = request.query_params.get(ORDERING, "")
    if not text:
        return rows
    keys = []
    for word in text.split(","):
        descending = word.startswith("-")
        name = word[1:] if descending else word
        if name not in columns:
            message = _('Unknown column "%(name)s"; accepted: %(accepted)s.') % {
                "name": name,
                "accepted": ", ".join(columns),
            }
            raise ValidationError({ORDERING: [message]})
        keys.append(sort_key(rows.model, columns[name], descending))
    tie = "-pk" if descending else "pk"
    return rows.order_by(*keys, tie)


def sort_key(model, column, descending):
    """The order of one column: a text field's in any letter case, any other's as it is."""
    try:
        textual = isinstance(model._meta.get_field(column), CharField | TextField)
    except FieldDoesNotExist:  # an annotation (a count), not a field
        textual = False
    value = Lower(column) if textual else F(column)
    return value.desc() if descending else value.asc()


def ordering_parameter(columns):
    """The description of `ordering` for a listing of these columns."""
    names = ", ".join("`%s`" % name for name in columns)
    words = "|".join(columns)
    return OpenApiParameter(
        ORDERING,
        {"type": "string", "pattern": r"^(-?(%s)(,-?(%s))*)?$" % (words, words)},
        description="Sort by these columns, comma-separated, each with `-` in front for descending: %s. "
        "Ties are broken by the record's id; empty: the listing's own order. An unknown column is answered 400."
        % names,
    )
