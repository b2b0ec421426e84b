"""Listings serialized whole: value rows of the fields they show, each relation read once.

A listing of a query set is read as value rows of exactly the columns its serializer shows, and
each list of related names (roles, groups, member groups) is read for the whole listing by one
query given the keys of the rows listed, as one parameter: the database finds them through the
relation's index (where the listing's own query as a subquery may have it read the whole relation),
and a search is applied once, by the listing's query. No model instance, related manager or
serializer is made per row, and every value is shown as the serializer's field would show it.
A page (a list of records), a serializer with a field that cannot be read from a column and one
whose `to_representation` shows more than its fields are serialized record by record.

The listing is made as the JSON text of its answer (`encoded`), a chunk of rows at a time: the
rows are streamed where the database can, each chunk's entries are encoded and dropped, and the
relation lists, which are read once all the rows are known, are put into the text in its place.
So a large listing never lies in memory as entries, nor as rows, beside its text.

`shown_record` serializes one record through the same plan, made once per serializer class and
model, for the views that show a listing one record at a time.
"""

import datetime
import functools
import gc
import io
import weakref
from contextlib import closing, contextmanager, nullcontext
from itertools import chain, compress, islice, repeat
from operator import attrgetter, itemgetter, ne

import orjson
from django.db import connections
from django.db.models import Manager, QuerySet
from django.db.models.fields.related import ManyToManyField
from django.db.models.fields.reverse_related import ManyToManyRel
from django.utils import timezone
from rest_framework import ISO_8601, serializers
from rest_framework.serializers import ReturnList
from rest_framework.settings import api_settings

from orbalt.api.renderers import JSONList, escape_separators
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
# Where an entry's relation list goes in the text of its chunk: a byte that JSON never holds as it
# is (inside a text it is escaped), written by orjson as given.
RELATION_MARK = b"\x00"
MARK_FRAGMENT = orjson.Fragment(RELATION_MARK)
EMPTY_LIST = b"[]"


class NotFromColumns(Exception):
    """The serializer shows something that is not a column of the listing's rows."""


class NotPlainValues(NotFromColumns):
    """A field shows a value that orjson does not write as DRF does: the listing goes record by record."""


# The types that orjson writes exactly as DRF's encoder does.
PLAIN_TYPES = frozenset({str, int, bool, type(None)})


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

    @property
    def encoded(self):
        """The listing as the body of its answer: the JSON text (a `JSONList`) where it is read
        from value rows, else `data`."""
        text = self.encoded_text(self.instance)
        return self.data if text is None else JSONList(text)

    def to_representation(self, data):
        text = self.encoded_text(data)
        if text is None:
            return super().to_representation(data.all() if isinstance(data, Manager) else data)
        return orjson.loads(text)

    def encoded_text(self, data):
        """The JSON text of the listing of `data` read from value rows, or None where the listing
        is made record by record."""
        rows = data.all() if isinstance(data, Manager) else data
        if not isinstance(rows, QuerySet) or not shows_fields_only(self.child):
            return None
        try:
            return RowPlan(self.child, rows.model).encode(rows)
        except NotFromColumns:
            return None


def listing_body(serializer):
    """The body of a listing's answer: the encoded listing of a bulk listing, else the data."""
    return serializer.encoded if isinstance(serializer, BulkListSerializer) else serializer.data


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
        self.encoders = []  # (position, function of a column's values, as orjson writes them)
        self.relations = []  # (position, function of the owners' keys)
        value_shows = {}  # position: function of one value, as the field shows it
        for position, field in enumerate(serializer._readable_fields):
            self.keys.append(field.field_name)
            if isinstance(field, serializers.ManyRelatedField):
                self.relations.append((position, related_lists(model, field)))
                self.columns.append("pk")
                continue
            column, model_field = column_of(model, field)
            self.columns.append(column)
            show = shown_column(field, model_field)
            if show is not None:
                value_shows[position] = shown_value(field)
            encode = encoded_column(field, model_field, show)
            if encode is not None:
                self.encoders.append((position, encode))
        self.entry = entry_maker(tuple(self.keys), frozenset(position for position, _ in self.relations))
        # One record shown as `encode` lists its row; read from the record's attributes.
        self.record = record_maker(self.keys, self.columns, value_shows)

    def encode(self, rows):
        """The JSON text of the query set `rows` listed in its order.

        Each chunk of value rows is turned into its entries, encoded and dropped; an entry's
        relation lists are marked in the text and put in once every owner is known (see
        `ListingText`).
        """
        text = ListingText()
        owners_at = self.relations[0][0] if self.relations else None
        value_rows = rows.prefetch_related(None).values_list(*self.columns)
        with collector_paused():
            with fetched(value_rows) as fetched_rows:
                for chunk in chunks_of(fetched_rows):
                    text.add(*self.encoded_chunk(chunk, owners_at))
            owners = list(chain.from_iterable(text.owners()))
            lists = [texts_of(owners) for _, texts_of in self.relations]
        return text.finish(lists)

    def encoded_chunk(self, chunk, owners_at):
        """The JSON text of the entries of a chunk of value rows, and the keys of their owners.

        The rows are taken apart into columns only where a column's values are to be written
        otherwise than they are (moments already in UTC, for one, are written as they are).
        """
        owners = tuple(map(itemgetter(owners_at), chunk)) if owners_at is not None else ()
        changed = []
        for position, encode in self.encoders:
            column = tuple(map(itemgetter(position), chunk))
            written = encode(column)
            if written is not column:
                changed.append((position, written))
        if changed:
            columns = list(zip(*chunk, strict=True))
            for position, written in changed:
                columns[position] = written
            chunk = zip(*columns, strict=True)
        entries = list(map(self.entry, chunk))
        return escape_separators(orjson.dumps(entries, option=orjson.OPT_UTC_Z)), owners


def record_maker(keys, columns, shows):
    """A function making the entry of one record from its attributes, in the order of `keys`, the
    value of a column at a position of `shows` shown by its function."""
    values = []
    for position, column in enumerate(columns):
        read = "record." + column.replace("__", ".")
        values.append("SHOWS[%d](%s)" % (position, read) if position in shows else read)
    return dict_display("record", keys, values, {"SHOWS": shows})


@functools.lru_cache(maxsize=64)
def entry_maker(keys, marked):
    """A function making the entry of a row of values, in the order of `keys`, with the mark of
    a relation list at the positions `marked`: a dict display of the row's items, made once,
    builds an entry about twice as fast as `dict(zip(keys, row))`."""
    values = ["MARK" if position in marked else "row[%d]" % position for position in range(len(keys))]
    return dict_display("row", keys, values, {"MARK": MARK_FRAGMENT})


def dict_display(argument, keys, values, names):
    """A function of `argument` whose body is the dict display of `keys` (field names, written by
    repr) to the expressions `values` (of the argument and of `names`, and of attribute names of
    model fields): made once, it builds its dict faster than any loop does."""
    items = ", ".join("%r: %s" % item for item in zip(keys, values, strict=True))
    return eval("lambda %s: {%s}" % (argument, items), names)  # noqa: S307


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


def chunks_of(rows):
    """The rows, ROWS_AT_ONCE at a time."""
    while chunk := list(islice(rows, ROWS_AT_ONCE)):
        yield chunk


@contextmanager
def fetched(value_rows):
    """The value rows of a query, fetched a chunk at a time and never kept as a list: streamed
    where the database can (see `tolvan.postgresql`), else through a cursor on the server, where
    the database has them. The rows must be read before another query is made."""
    streamed = getattr(connections[value_rows.db], "streamed_reads", nullcontext)
    with streamed(), closing(value_rows.iterator(chunk_size=ROWS_AT_ONCE)) as rows:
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


def shown_value(field):
    """A function showing one value of a column as `field` shows it, None as None."""
    show = field.to_representation
    if type(field).to_representation is serializers.DateTimeField.to_representation:
        zone = iso_zone(field)
        if zone is not None:
            return datetime_text(show, zone)
    return lambda value: None if value is None else show(value)


def each_value(show):
    def shown(values):
        return [None if value is None else show(value) for value in values]

    return shown


def encoded_column(field, model_field, show):
    """A function giving a column's values as orjson is to write them, so that it writes the text
    of `field`, or None for the values themselves; `show` is the column's `shown_column`."""
    if show is None:
        return None
    if type(field).to_representation is serializers.DateTimeField.to_representation:
        return datetime_moments(field)

    def plain(values):
        shown = show(values)
        if not set(map(type, shown)) <= PLAIN_TYPES:
            raise NotPlainValues(field.field_name)
        return shown

    return plain


def datetime_texts(field):
    """DRF's texts of aware datetimes. Shown in UTC, they are written by orjson, which writes the
    very text of DRF's field (microseconds when there are some, "Z" for UTC) many times faster."""
    moments = datetime_moments(field)

    def texts(values):
        values = moments(values)
        if any(isinstance(value, datetime.datetime) for value in values):
            return orjson.loads(orjson.dumps(values, option=orjson.OPT_UTC_Z))
        return values

    return texts


def iso_zone(field):
    """The time zone in which a datetime field writes its ISO 8601 texts, or None where it writes
    other texts or naive moments."""
    output_format = getattr(field, "format", api_settings.DATETIME_FORMAT)
    if output_format is None or output_format.lower() != ISO_8601:
        return None
    return field.timezone if hasattr(field, "timezone") else field.default_timezone()


def iso_text(zone):
    """DRF's ISO 8601 text of an aware datetime in `zone` ("Z" for UTC)."""

    def text(value):
        shown = value.astimezone(zone).isoformat()
        return shown[:-6] + "Z" if shown.endswith("+00:00") else shown

    return text


def datetime_text(show, zone):
    """A function giving DRF's ISO 8601 text of one datetime in `zone` (None as None); `show` is the
    field's own, for a naive datetime."""
    aware_text = iso_text(zone)

    def text(value):
        if value is None:
            return None
        return show(value) if value.tzinfo is None else aware_text(value)

    return text


def datetime_moments(field):
    """A function giving datetimes as orjson (`OPT_UTC_Z`) writes DRF's texts of them: shown in
    UTC, the moments themselves in UTC; otherwise DRF's texts."""
    zone = iso_zone(field)
    if zone is None:
        return each_value(field.to_representation)
    in_utc = zone is datetime.UTC or getattr(zone, "key", None) == "UTC"
    text = iso_text(zone)

    def moments(values):
        zones = set(map(attrgetter("tzinfo"), filter(None, values)))
        if None in zones:
            return each_value(field.to_representation)(values)
        if not in_utc:
            return each_value(text)(values)
        if zones <= {datetime.UTC}:
            return values
        return [None if value is None else value.astimezone(datetime.UTC) for value in values]

    return moments


def related_lists(model, field):
    """Reads, for a whole listing of `model`, the lists that a many-related slug field shows: a
    function of the owners' keys giving owner key -> the JSON text of its list (an owner without
    related records is not among them)."""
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

    def lists(owner_keys):
        pairs = related.filter(**{owner + "__pk__among_keys": Keys(owner_keys)}).values_list(owner, slug)
        # Owner by owner, each owner's in the related model's order.
        pairs = pairs.order_by(owner, *related.model._meta.ordering)
        owners, slugs, shared = [], [], {}
        with fetched(pairs) as rows:
            for chunk in chunks_of(rows):
                keys, texts = zip(*chunk, strict=True)
                owners += keys
                # A related record is named by many owners: one text object serves them all.
                slugs += map(shared.setdefault, texts, texts)
        return list_texts(owners, slugs)

    return lists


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
