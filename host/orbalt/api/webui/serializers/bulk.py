"""Bulk listing: the listing of a query set written from value rows, as its serializer shows it.

A serializer opts in with two lines of its `Meta`: `list_serializer_class = BulkListSerializer`
and `model`, the model whose rows it lists. Its listing of a query set of that model is then read
as value rows of exactly the columns its readable fields show, and each list of related names
(roles, groups, member groups) by one query for the whole listing, given the keys of the rows
listed as one parameter. No model instance, related manager or serializer is made per row.

How each field is written from its column is declared by `COLUMN_CONVERTERS` (field class ->
converter factory) and `RELATION_READERS` (field class -> reader of related lists). The table is
matched on the field's own class: a subclass is written from columns only once it is declared
there itself. An opted-in serializer with a field that the table does not know, a source that is
not a column, or a `to_representation` of its own fails loudly: at start-up (the system check
`check_bulk_serializers`, orbalt.E002), and at its first listing. A page (a list of records) is
shown record by record, by DRF's own field walk.

Entry points:

- `BulkListSerializer`: its `data` of a query set is a `JSONList`, the very bytes that DRF would
  render of the record-by-record listing, made a chunk of rows at a time.
- `record_representation`: a serializer's `to_representation` that shows one record through the
  same converters, for a view that shows a listing one record at a time.
- `listing_plan(serializer_class)`: the plan of a serializer class (raises `NotWritableFromColumns`).
- `check_bulk_serializers`: the system check over every opted-in serializer.
"""

import datetime
import functools
import gc
import io
import weakref
from contextlib import closing, contextmanager, nullcontext
from itertools import chain, compress, islice, repeat
from operator import attrgetter, itemgetter, ne
from typing import Any, NamedTuple

import orjson
from django.db import connections
from django.db.models import Manager, QuerySet
from django.db.models.fields.related import ManyToManyField
from django.db.models.fields.reverse_related import ManyToManyRel
from rest_framework import ISO_8601, serializers
from rest_framework.settings import api_settings

from orbalt.api.renderers import JSONList, escape_separators
from orbalt.api.webui.serializers.common import PrefetchingListSerializer
from orbalt.api.webui.serializers.fields import GroupTypeField, NameListField, StrictBooleanField
from tolvan.lookups import BOUND_KEYS_AT_MOST, Keys

ROWS_AT_ONCE = 2000
# Where an entry's relation list goes in the text of its chunk: a byte that JSON never holds as it
# is (inside a text it is escaped), written by orjson as given.
RELATION_MARK = b"\x00"
MARK_FRAGMENT = orjson.Fragment(RELATION_MARK)
EMPTY_LIST = b"[]"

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
BOOLEAN_COLUMNS = frozenset({"BooleanField"})
DATETIME_COLUMNS = frozenset({"DateTimeField"})


class NotWritableFromColumns(Exception):
    """An opted-in serializer shows something that its listing cannot write from columns."""


class Converter(NamedTuple):
    """How the values of one column are written. `column` gives a chunk's values as orjson is to
    write them (None: as they are); `value` gives one value as the field shows it (None as None)."""

    column: Any
    value: Any


def identity(value):
    return value


AS_THEY_ARE = Converter(None, identity)


# ---- the converters, by field class ---------------------------------------------------------


def same_value_for(column_types):
    """A converter factory for a field that shows a column of `column_types` as its values are."""

    def factory(field, model_field):
        column_type = model_field.get_internal_type()
        if column_type not in column_types:
            raise NotWritableFromColumns(
                "%s shows a %s column otherwise than its values" % (type(field).__name__, column_type)
            )
        return AS_THEY_ARE

    return factory


def choice_converter(field, model_field):
    """Text choices: a stored text is shown as itself (a choice's value is its text)."""
    if model_field.get_internal_type() not in TEXT_COLUMNS or not all(
        isinstance(choice, str) for choice in field.choice_strings_to_values.values()
    ):
        raise NotWritableFromColumns("%s: only text choices of a text column are written as they are" % field)
    return AS_THEY_ARE


def own_representation_converter(field, model_field):
    """The field's own `to_representation` of each value (fields whose results are plain texts)."""
    show = field.to_representation

    def value(one):
        return None if one is None else show(one)

    def column(values):
        return [None if one is None else show(one) for one in values]

    return Converter(column, value)


def datetime_converter(field, model_field):
    """DRF's ISO 8601 texts of aware moments. orjson writes the very text of DRF's field of a moment
    in UTC (microseconds when there are some, "Z" for UTC) many times faster, so moments shown in
    UTC are handed to it as they are; in another zone they are written as DRF writes them."""
    if model_field.get_internal_type() not in DATETIME_COLUMNS:
        raise NotWritableFromColumns("%s: a moment field of a column that holds no moments" % field)
    output_format = getattr(field, "format", api_settings.DATETIME_FORMAT)
    if output_format is None or output_format.lower() != ISO_8601:
        return own_representation_converter(field, model_field)
    show = field.to_representation

    def zone():
        return field.timezone if hasattr(field, "timezone") else field.default_timezone()

    def value(moment):
        if moment is None:
            return None
        return show(moment) if moment.tzinfo is None else iso_text(moment, zone())

    def column(values):
        moment_zones = set(map(attrgetter("tzinfo"), filter(None, values)))
        if None in moment_zones:  # naive moments: the field's own text
            return [value(moment) for moment in values]
        shown_in = zone()
        if not (shown_in is datetime.UTC or getattr(shown_in, "key", None) == "UTC"):
            return [None if moment is None else iso_text(moment, shown_in) for moment in values]
        if moment_zones <= {datetime.UTC}:
            return values
        return [None if moment is None else moment.astimezone(datetime.UTC) for moment in values]

    return Converter(column, value)


def iso_text(moment, zone):
    """DRF's ISO 8601 text of an aware moment in `zone` ("Z" for UTC)."""
    shown = moment.astimezone(zone).isoformat()
    return shown[:-6] + "Z" if shown.endswith("+00:00") else shown


# Field class -> converter factory (field, model field of its column) -> Converter.
COLUMN_CONVERTERS = {
    serializers.CharField: same_value_for(TEXT_COLUMNS),
    serializers.IntegerField: same_value_for(INTEGER_COLUMNS),
    serializers.BooleanField: same_value_for(BOOLEAN_COLUMNS),
    StrictBooleanField: same_value_for(BOOLEAN_COLUMNS),
    serializers.ChoiceField: choice_converter,
    serializers.DateTimeField: datetime_converter,
    GroupTypeField: own_representation_converter,
}


def name_lists(model, field):
    """The reader of the lists that a `NameListField` shows, for a whole listing of `model`: a
    function of the owners' keys giving owner key -> the JSON text of its list (an owner without
    related records is not among them)."""
    if field.source_attrs != [field.source]:
        raise NotWritableFromColumns("%s: a relation of the record itself" % field.field_name)
    relation = model_field_named(model, field.source, field.field_name)
    if isinstance(relation, ManyToManyField):
        owner = relation.related_query_name()
    elif isinstance(relation, ManyToManyRel):
        owner = relation.field.name
    else:
        raise NotWritableFromColumns("%s: a many-to-many relation" % field.field_name)
    related = relation.related_model._default_manager
    slug = field.child_relation.slug_field

    def lists(owner_keys):
        pairs = related.filter(**{owner + "__pk__among_keys": Keys(owner_keys)}).values_list(owner, slug)
        # Owner by owner, each owner's in the related model's order.
        pairs = pairs.order_by(owner, *related.model._meta.ordering)
        owners, slugs, shared = [], [], {}
        # The lists are kept whole: a result of keys few enough to be bound is read whole too.
        with fetched(pairs, bound_on_server=True, whole=len(owner_keys) <= BOUND_KEYS_AT_MOST) as rows:
            for chunk in chunks_of(rows):
                keys, texts = zip(*chunk, strict=True)
                owners += keys
                # A related record is named by many owners: one text object serves them all.
                slugs += map(shared.setdefault, texts, texts)
        return list_texts(owners, slugs)

    return lists


# Field class -> reader factory (model, field) -> function of the owners' keys.
RELATION_READERS = {NameListField: name_lists}


# ---- the plan of a serializer ---------------------------------------------------------------


def model_field_named(model, name, field_name):
    try:
        return model._meta.get_field(name)
    except Exception as error:
        raise NotWritableFromColumns("%s: %s is no field of %s" % (field_name, name, model.__name__)) from error


def column_of(model, field):
    """The column lookup that `field` reads and the model field behind it: a field of the record,
    or one reached through required foreign keys (read like the record's own attribute)."""
    if field.source == "*" or not field.source_attrs:
        raise NotWritableFromColumns("%s: its source is no column" % field.field_name)
    current, model_field = model, None
    for position, name in enumerate(field.source_attrs):
        model_field = model_field_named(current, name, field.field_name)
        last = position == len(field.source_attrs) - 1
        if model_field.is_relation:
            if last or not model_field.many_to_one or model_field.null:
                raise NotWritableFromColumns("%s: %s is no required foreign key" % (field.field_name, name))
            current = model_field.related_model
        elif not last:
            raise NotWritableFromColumns("%s: %s is no relation" % (field.field_name, name))
    return "__".join(field.source_attrs), model_field


def readable_fields(serializer):
    return [field for field in serializer.fields.values() if not field.write_only]


class ListingPlan:
    """How the readable fields of a serializer class are read from the value rows of its model."""

    def __init__(self, serializer_class):
        meta = getattr(serializer_class, "Meta", None)
        self.model = getattr(meta, "model", None)
        if self.model is None:
            raise NotWritableFromColumns("%s: its Meta names no model" % serializer_class.__name__)
        representation = serializer_class.to_representation
        if representation not in (serializers.Serializer.to_representation, record_representation):
            raise NotWritableFromColumns("%s: it has a to_representation of its own" % serializer_class.__name__)
        self.keys, self.columns, self.converters = [], [], []
        self.relations = []  # (position, reader of the owners' lists)
        for position, field in enumerate(readable_fields(serializer_class())):
            self.keys.append(field.field_name)
            reader = RELATION_READERS.get(type(field))
            if reader is not None:
                self.relations.append((position, reader(self.model, field)))
                self.columns.append("pk")
                self.converters.append(AS_THEY_ARE)
                continue
            factory = COLUMN_CONVERTERS.get(type(field))
            if factory is None:
                raise NotWritableFromColumns(
                    "%s.%s: a %s is not among the fields written from columns (COLUMN_CONVERTERS)"
                    % (serializer_class.__name__, field.field_name, type(field).__name__)
                )
            column, model_field = column_of(self.model, field)
            self.columns.append(column)
            self.converters.append(factory(field, model_field))
        self.keys = tuple(self.keys)
        # One record's values, read in one call; those written otherwise than they are, by position.
        self.read_values = values_getter([column.replace("__", ".") for column in self.columns])
        self.shown_otherwise = [
            (position, converter.value)
            for position, converter in enumerate(self.converters)
            if converter is not AS_THEY_ARE
        ]

    def encode(self, rows):
        """The JSON text of the query set `rows` listed in its order.

        Each chunk of value rows is turned into its entries, encoded and dropped; an entry's
        relation lists are marked in the text and put in once every owner is known (see
        `ListingText`).
        """
        if rows.model is not self.model:
            raise TypeError("a listing of %s is given rows of %s" % (self.model.__name__, rows.model.__name__))
        text = ListingText()
        value_rows = rows.prefetch_related(None).values_list(*self.columns)
        with collector_paused():
            with fetched(value_rows) as fetched_rows:
                for chunk in chunks_of(fetched_rows):
                    text.add(*self.encoded_chunk(chunk))
            owners = list(chain.from_iterable(text.owners()))
            lists = [texts_of(owners) for _, texts_of in self.relations]
        return text.finish(lists)

    def encoded_chunk(self, chunk):
        """The JSON text of the entries of a chunk of value rows, and the keys of their owners.

        The rows are taken apart into columns only where a column's values are written otherwise
        than they are (moments already in UTC, for one, are written as they are) or a relation
        list goes.
        """
        changed = []
        for position, converter in enumerate(self.converters):
            if converter.column is not None:
                column = tuple(map(itemgetter(position), chunk))
                written = converter.column(column)
                if written is not column:
                    changed.append((position, written))
        owners = ()
        if self.relations:
            owners = tuple(map(itemgetter(self.relations[0][0]), chunk))
            changed += [(position, repeat(MARK_FRAGMENT, len(chunk))) for position, _ in self.relations]
        if changed:
            columns = list(zip(*chunk, strict=True))
            for position, written in changed:
                columns[position] = written
            chunk = zip(*columns, strict=True)
        entries = list(map(dict, map(zip, repeat(self.keys), chunk)))
        return escape_separators(orjson.dumps(entries, option=orjson.OPT_UTC_Z)), owners

    def record(self, instance):
        """One record as the serializer's fields show it, read from its attributes."""
        if self.relations:
            raise NotWritableFromColumns("a record with relation lists is shown by the field walk")
        values = list(self.read_values(instance))
        for position, show in self.shown_otherwise:
            values[position] = show(values[position])
        return dict(zip(self.keys, values, strict=True))


def values_getter(attributes):
    """A function giving the tuple of an object's attributes (dotted paths) in their order."""
    if len(attributes) == 1:
        read = attrgetter(attributes[0])
        return lambda record: (read(record),)
    return attrgetter(*attributes)


@functools.cache
def listing_plan(serializer_class):
    """The plan of a serializer class, made once."""
    return ListingPlan(serializer_class)


def record_representation(serializer, instance):
    """A serializer's `to_representation` through its listing plan: the record as DRF's field walk
    shows it, without setting up the serializer's fields."""
    plan = listing_plan(type(serializer))
    if not isinstance(instance, plan.model):
        return serializers.Serializer.to_representation(serializer, instance)
    return plan.record(instance)


def is_opted_in(serializer_class):
    meta = getattr(serializer_class, "Meta", None)
    list_class = getattr(meta, "list_serializer_class", None)
    return isinstance(list_class, type) and issubclass(list_class, BulkListSerializer)


def check_bulk_serializers():
    """The messages of the opted-in serializers that cannot be listed from columns."""
    import orbalt.api.webui.serializers  # noqa: F401  every serializer of the application defined

    problems, pending, seen = [], [serializers.Serializer], set()
    while pending:
        serializer_class = pending.pop()
        pending.extend(serializer_class.__subclasses__())
        if serializer_class in seen or not is_opted_in(serializer_class):
            continue
        seen.add(serializer_class)
        try:
            listing_plan(serializer_class)
        except NotWritableFromColumns as error:
            problems.append("%s.%s: %s" % (serializer_class.__module__, serializer_class.__qualname__, error))
    return problems


# ---- the list serializer --------------------------------------------------------------------


def rows_of(data):
    return data.all() if isinstance(data, Manager) else data


class BulkListSerializer(PrefetchingListSerializer):
    """A listing of a query set written whole from value rows; a list of records record by record."""

    @property
    def data(self):
        """The listing of a query set as a `JSONList`, made once while anyone holds it and known
        to the serializer only weakly: a serializer is a reference cycle (its child and its fields
        know their parent) that only a full collection frees, and a listing that it kept would
        stay in memory as long, after its answer was sent."""
        rows = rows_of(self.instance)
        if hasattr(self, "initial_data") or not isinstance(rows, QuerySet):
            return super().data
        listing = self._listing() if getattr(self, "_listing", None) else None
        if listing is None:
            listing = JSONList(listing_plan(type(self.child)).encode(rows))
            self._listing = weakref.ref(listing)
        return listing

    def to_representation(self, data):
        rows = rows_of(data)
        if isinstance(rows, QuerySet):
            return orjson.loads(listing_plan(type(self.child)).encode(rows))
        return super().to_representation(rows)


# ---- the text of a listing ------------------------------------------------------------------


class ListingText:
    """The JSON text of a listing, written a chunk of entries at a time into one buffer.

    Where an entry's relation lists go, its chunk holds a mark; `finish` is given each relation's
    list texts by owner and puts them in, chunk by chunk from the last, moving each chunk to its
    final place further on in the same buffer. The text is never held twice: the buffer becomes
    the answer's bytes as it is.
    """

    def __init__(self):
        self.buffer = io.BytesIO()
        self.buffer.write(b"[")
        self.chunks = []  # [start, length, owner keys]

    def add(self, encoded, owners):
        """A chunk's entries, encoded as a JSON list, with the keys of their owners."""
        start = self.buffer.tell()
        if self.chunks:
            self.buffer.write(b",")
        self.buffer.write(memoryview(encoded)[1:-1])
        self.chunks.append([start, self.buffer.tell() - start, owners])

    def owners(self):
        return [owners for _, _, owners in self.chunks]

    def finish(self, lists):
        """The text, with the relation lists put in: `lists` holds, for each relation in the order
        of the entries' keys, a mapping of owner key -> the JSON text of the owner's list."""
        if not lists:
            self.buffer.write(b"]")
            return self.buffer.getvalue()
        size = self.buffer.tell() + 1
        for chunk in self.chunks:
            owners = chunk[2]
            by_relation = [list(map(texts.get, owners, repeat(EMPTY_LIST))) for texts in lists]
            chunk[2] = placed = list(chain.from_iterable(zip(*by_relation, strict=True)))
            size += sum(map(len, placed)) - len(placed)  # each mark gives way to its list
        self.buffer.seek(size - 1)
        self.buffer.write(b"]")
        end = size - 1
        for start, length, placed in reversed(self.chunks):
            self.buffer.seek(start)
            parts = self.buffer.read(length).split(RELATION_MARK)
            pieces = [b""] * (len(parts) + len(placed))
            pieces[::2], pieces[1::2] = parts, placed
            whole = b"".join(pieces)
            end -= len(whole)
            self.buffer.seek(end)
            self.buffer.write(whole)
        self.chunks = []
        return self.buffer.getvalue()


def list_texts(owners, slugs):
    """Owner -> the JSON text of its slugs, from the pairs (owner, slug) in the owners' order."""
    count = len(owners)
    if not count:
        return {}
    # Where each owner's run of pairs starts; with one pair each, the slugs themselves are the lists.
    starts = [0, *compress(range(1, count), map(ne, islice(owners, 1, None), owners))]
    if len(starts) == count:
        lists, first_owners = list(zip(slugs)), owners
    else:
        ends = [*islice(starts, 1, None), count]
        lists = list(map(tuple, map(slugs.__getitem__, map(slice, starts, ends))))
        first_owners = map(owners.__getitem__, starts)
    # Each distinct list is encoded once; owners with the same list share its text.
    texts = {names: escape_separators(orjson.dumps(names)) for names in set(lists)}
    return dict(zip(first_owners, map(texts.__getitem__, lists), strict=True))


# ---- reading the rows -----------------------------------------------------------------------


def chunks_of(rows):
    """The rows, ROWS_AT_ONCE at a time."""
    while chunk := list(islice(rows, ROWS_AT_ONCE)):
        yield chunk


@contextmanager
def fetched(value_rows, bound_on_server=False, whole=False):
    """The value rows of a query, fetched a chunk at a time and never kept as a list: streamed
    where the database can (see `tolvan.postgresql`; `bound_on_server` for a query whose every
    parameter the server can type, such as a list of keys), else through a cursor on the server,
    where the database has them. The rows must be read before another query is made. A result
    known to be small is read `whole` instead, in one round trip and without the stream's
    row-by-row handing over."""
    connection = connections[value_rows.db]
    if whole:
        binding = bound_on_server and hasattr(connection, "bound_on_server")
        with connection.bound_on_server() if binding else nullcontext():
            rows = list(value_rows)
        yield iter(rows)
        return
    streamed = connection.streamed_reads(bound_on_server) if hasattr(connection, "streamed_reads") else nullcontext()
    with streamed, closing(value_rows.iterator(chunk_size=ROWS_AT_ONCE)) as rows:
        yield rows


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
