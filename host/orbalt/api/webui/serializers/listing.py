"""Listings serialized whole: value rows of the fields they show, each relation read once.

A listing of a query set is read as value rows of exactly the columns its serializer shows, and
each list of related names (roles, groups, member groups) is read for the whole listing by one
query given the keys of the rows listed, as one parameter: the database finds them through the
relation's index (where the listing's own query as a subquery may have it read the whole relation),
and a search is applied once, by the listing's query. No model instance, related manager or
serializer is made per row, and every value is shown as the serializer's field would show it.
A page (a list of records), a serializer with a field that cannot be read from a column and one
whose `to_representation` shows more than its fields are serialized record by record.

`shown_record` serializes one record through the same plan, made once per serializer class and
model, for the views that show a listing one record at a time.
"""

import datetime
import gc
import weakref
from collections import defaultdict
from contextlib import contextmanager
from itertools import groupby, repeat
from operator import attrgetter, itemgetter

import orjson
from django.db.models import Manager, QuerySet
from django.db.models.fields.related import ManyToManyField
from django.db.models.fields.reverse_related import ManyToManyRel
from django.utils import timezone
from rest_framework import ISO_8601, serializers
from rest_framework.serializers import ReturnList
from rest_framework.settings import api_settings

from orbalt.api.webui.serializers.common import PrefetchingListSerializer
from tolvan.lookups import Keys

TEXT_COLUMNS = frozenset({"CharField", "TextField", "SlugField", "EmailField", "URLField"})
INTEGER_COLUMNS = frozenset(
    {
        "IntegerField",
        "BigIntegerField",
        "SmallIntegerField",
        "PositiveIntegerField",
        "PositiveBigIntegerField",
        "PositiveSmallIntegerField",
        "AutoField",
        "BigAutoField",
        "SmallAutoField",
    }
)

# Fields whose representation of a column's value is the value itself, by the column types where it is.
SAME_VALUE = (
    (serializers.CharField, TEXT_COLUMNS),
    (serializers.IntegerField, INTEGER_COLUMNS),
    (serializers.BooleanField, frozenset({"BooleanField"})),
)


ROWS_AT_ONCE = 2000


class NotFromColumns(Exception):
    """The serializer shows something that is not a column of the listing's rows."""


class BulkListSerializer(PrefetchingListSerializer):
    """A listing of a query set serialized whole from value rows; any other listing row by row."""

    @property
    def data(self):
        """The listing, made once while anyone holds it, and known to the serializer only weakly.

        A serializer is a reference cycle (its child and its fields know their parent) that only
        a full collection frees; a listing that it kept would stay in memory as long, after its
        answer was sent.
        """
        if hasattr(self, "initial_data"):
            return super().data
        listing = self._listing() if getattr(self, "_listing", None) else None
        if listing is None:
            listing = ReturnList(self.to_representation(self.instance), serializer=self)
            self._listing = weakref.ref(listing)
        return listing

    def to_representation(self, data):
        rows = data.all() if isinstance(data, Manager) else data
        if isinstance(rows, QuerySet) and shows_fields_only(self.child):
            try:
                plan = RowPlan(self.child, rows.model)
            except NotFromColumns:
                pass
            else:
                return plan.serialize(rows)
        return super().to_representation(rows)


def shows_fields_only(serializer):
    """True when `serializer` shows a record as its fields do, and so as its value row does."""
    show = type(serializer).to_representation
    return show is serializers.Serializer.to_representation or getattr(show, "shows_fields_only", False)


def fields_only(to_representation):
    """Marks a serializer's own `to_representation` as showing exactly what its fields show."""
    to_representation.shows_fields_only = True
    return to_representation


class RowPlan:
    """How the readable fields of one serializer are read from the value rows of a model."""

    def __init__(self, serializer, model):
        self.model = model
        self.keys, self.columns = [], []
        self.converters, self.relations = [], []  # (position, function)
        for position, field in enumerate(serializer._readable_fields):
            self.keys.append(field.field_name)
            if isinstance(field, serializers.ManyRelatedField):
                self.relations.append((position, related_names(model, field)))
                self.columns.append("pk")
                continue
            column, model_field = column_of(model, field)
            self.columns.append(column)
            show = shown_column(field, model_field)
            if show is not None:
                self.converters.append((position, show))
        self.readers = [attrgetter(column.replace("__", ".")) for column in self.columns]

    def record(self, instance):
        """One record shown as `serialize` shows its row; read from the record's attributes."""
        values = [read(instance) for read in self.readers]
        for position, show in self.converters:
            values[position] = show([values[position]])[0]
        return dict(zip(self.keys, values, strict=True))

    def serialize(self, rows):
        """The serialized rows of the query set `rows`, in its order: built column by column."""
        rows = rows.prefetch_related(None)
        with collector_paused():
            # Rows are made in chunks and not kept: each entry holds its row's values in their place.
            values = fetched(rows.values_list(*self.columns))
            entries = list(map(dict, map(zip, repeat(self.keys), values)))
            for position, show in self.converters:
                key = self.keys[position]
                replace_column(entries, key, show(map(itemgetter(key), entries)))
            for position, names in self.relations:
                key = self.keys[position]
                lists_by_owner = names(list(map(itemgetter(key), entries)))
                replace_column(entries, key, map(lists_by_owner.__getitem__, map(itemgetter(key), entries)))
            return entries


def fetched(value_rows):
    """The value rows of a query, fetched a chunk at a time (through a cursor on the server, where
    the database has them) and never kept as a list: a large listing's whole result never lies in
    memory beside its entries."""
    return value_rows.iterator(chunk_size=ROWS_AT_ONCE)


def replace_column(entries, key, values):
    for entry, value in zip(entries, values, strict=True):
        entry[key] = value


@contextmanager
def collector_paused():
    """Value rows make no reference cycles: the collector's passes over a growing listing would
    only walk it again and again."""
    enabled = gc.isenabled()
    gc.disable()
    try:
        yield
    finally:
        if enabled:
            gc.enable()


def column_of(model, field):
    """The column lookup that `field` reads and the model field behind it."""
    if field.source == "*" or not field.source_attrs:
        raise NotFromColumns(field.field_name)
    current, model_field = model, None
    for position, name in enumerate(field.source_attrs):
        try:
            model_field = current._meta.get_field(name)
        except Exception as error:
            raise NotFromColumns(field.field_name) from error
        last = position == len(field.source_attrs) - 1
        if model_field.is_relation:
            # Only a step through a required foreign key reads like the record's own attribute.
            if last or not model_field.many_to_one or model_field.null:
                raise NotFromColumns(field.field_name)
            current = model_field.related_model
        elif not last:
            raise NotFromColumns(field.field_name)
    return "__".join(field.source_attrs), model_field


def shown_column(field, model_field):
    """A function showing a column's values as `field` shows each, or None when it shows the values
    themselves."""
    column_type = model_field.get_internal_type()
    representation = type(field).to_representation
    for base, column_types in SAME_VALUE:
        if representation is base.to_representation and column_type in column_types:
            return None
    if representation is serializers.ChoiceField.to_representation and column_type in TEXT_COLUMNS:
        if all(isinstance(choice, str) for choice in field.choice_strings_to_values.values()):
            return None
    if representation is serializers.DateTimeField.to_representation:
        return datetime_texts(field)
    return each_value(field.to_representation)


def each_value(show):
    def shown(values):
        return [None if value is None else show(value) for value in values]

    return shown


def datetime_texts(field):
    """DRF's texts of aware datetimes. Shown in UTC, they are written by orjson, which writes the
    very text of DRF's field (microseconds when there are some, "Z" for UTC) many times faster."""
    output_format = getattr(field, "format", api_settings.DATETIME_FORMAT)
    zone = field.timezone if hasattr(field, "timezone") else field.default_timezone()
    if output_format is None or output_format.lower() != ISO_8601 or zone is None:
        return each_value(field.to_representation)
    in_utc = zone is datetime.UTC or getattr(zone, "key", None) == "UTC"

    def text(value):
        shown = value.astimezone(zone).isoformat()
        return shown[:-6] + "Z" if shown.endswith("+00:00") else shown

    def texts(values):
        values = list(values)
        if any(value is not None and value.tzinfo is None for value in values):
            return each_value(field.to_representation)(values)
        if not in_utc:
            return each_value(text)(values)
        moved = [None if value is None else value.astimezone(datetime.UTC) for value in values]
        return orjson.loads(orjson.dumps(moved, option=orjson.OPT_UTC_Z))

    return texts


def related_names(model, field):
    """Reads, for a whole listing of `model`, the lists that a many-related slug field shows."""
    child = field.child_relation
    if not isinstance(child, serializers.SlugRelatedField) or field.source_attrs != [field.source]:
        raise NotFromColumns(field.field_name)
    try:
        relation = model._meta.get_field(field.source)
    except Exception as error:
        raise NotFromColumns(field.field_name) from error
    if isinstance(relation, ManyToManyField):
        owner = relation.related_query_name()
    elif isinstance(relation, ManyToManyRel):
        owner = relation.field.name
    else:
        raise NotFromColumns(field.field_name)
    related = relation.related_model._default_manager
    slug = child.slug_field

    def names(owner_keys):
        """Owner key -> the slugs of its related records, in the related model's order (a new
        empty list for an owner without any)."""
        lists, shared = defaultdict(list), {}
        pairs = related.filter(**{owner + "__pk__among_keys": Keys(owner_keys)}).values_list(owner, slug)
        # Owner by owner, each owner's in the related model's order.
        pairs = pairs.order_by(owner, *related.model._meta.ordering)
        for owner_key, owned in groupby(fetched(pairs), key=first):
            texts = tuple(map(second, owned))
            # A related record is named by many owners: one text object serves them all. (A list
            # made from a tuple has no room left for appending: a listing is large.)
            lists[owner_key] = list(tuple(map(shared.setdefault, texts, texts)))
        return lists

    return names


first, second = itemgetter(0), itemgetter(1)

_record_plans = {}


def shown_record(serializer, instance, otherwise):
    """`instance` as `serializer` shows it, through a plan kept for its class, model and time zone;
    `otherwise(instance)` for a serializer that the plans cannot read."""
    key = (type(serializer), type(instance), timezone.get_current_timezone_name())
    plan = _record_plans.get(key)
    if plan is None:
        try:
            plan = RowPlan(type(serializer)(), type(instance))
            if plan.relations:
                raise NotFromColumns("relations")
        except NotFromColumns:
            plan = False
        _record_plans[key] = plan
    return plan.record(instance) if plan else otherwise(instance)
