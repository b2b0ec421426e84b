"""Django's PostgreSQL backend, with time stamps decoded by the driver's compiled loader, and reads
that can be streamed.

Django registers a loader of its own for `timestamp with time zone`, written in Python, that
decodes each value and then labels it with the connection's time zone. The connection's session
runs in that very zone (Django sets it when it connects and whenever the setting changes), and the
driver's own loader gives its values in the session's zone: the same moments with the same zone
objects, decoded many times faster. With time zone support off the values must stay naive, so
Django's loader is kept.

A query set read with `iterator()` inside `streamed_reads()` has its rows streamed: sent by the
server as it finds them and taken a chunk at a time, with one round trip in all, the whole result
never held by the client. Django's own chunked reads declare a cursor on the server, which outside
a transaction is held past its commit: the server stores the whole result before the first row is
fetched, and each chunk costs a round trip more. A streamed statement lasts until its last row is
taken, so the server's statement timeout bounds the reading of its rows too.

A `KeyArray` (the keys of `among_keys`, see tolvan.lookups) bound by the server is written in the
binary form of an integer array by one call of `struct` per key, where the driver's own dumper of
a list looks at each element in Python several times over: the keys of a listing of ten thousand
took it some 6 ms a query. The array's element type is the one the driver would pick for the same
list (the narrowest integer type that holds every key), so the server plans it as before.
"""

import contextlib
import struct
import weakref
from itertools import islice, repeat

from django.db import ProgrammingError
from django.db.backends.postgresql import base
from psycopg import pq
from psycopg.adapt import Dumper
from psycopg.postgres import types as pg_types
from psycopg.types.datetime import TimestamptzLoader

from tolvan.lookups import KeyArray

# The driver registers its compiled counterpart of this class where it has one.
DRIVER_LOADER = TimestamptzLoader
# Rows that the driver takes from the connection at a time while a result is streamed.
STREAMED_CHUNK = 2000
# Streaming a chunk at a time takes the client library of PostgreSQL 17 or later.
CHUNKED_STREAMS = pq.version() >= 170000
# `streamed_reads` whose parameters the server binds.
BOUND_ON_SERVER = "bound on server"


# The integer types an array of keys is written in, narrowest first: (name, struct code, largest value).
KEY_TYPES = (("int2", "h", 2**15 - 1), ("int4", "i", 2**31 - 1), ("int8", "q", 2**63 - 1))
# Binary array header: dimensions, whether any element is null, element type; then the one
# dimension's length and lower bound.
ARRAY_HEADER = struct.Struct("!iIiii")


def key_type(keys):
    """The entry of KEY_TYPES that the driver would write a list of these integer keys in."""
    widest = max(-min(keys) - 1, max(keys)) if keys else 0
    for entry in KEY_TYPES:
        if widest <= entry[2]:
            return entry
    raise OverflowError("a key beyond 64 bits")


class KeyArrayDumper(Dumper):
    """Writes a KeyArray as a binary integer array (see the module's text). The dumper first
    asked for a value gives way to one of its element type, as the driver's own array dumpers do."""

    format = pq.Format.BINARY
    element = None  # (struct of one element: its length, then its value; the element's length)

    def get_key(self, obj, format):
        return (self.cls, key_type(obj)[0])

    def upgrade(self, obj, format):
        name, code, _ = key_type(obj)
        dumper = type(self)(self.cls)
        dumper.oid = pg_types[name].array_oid
        dumper.element = (struct.Struct("!i" + code), struct.calcsize("!" + code), pg_types[name].oid)
        return dumper

    def dump(self, obj):
        pack, length, element_oid = self.element
        header = ARRAY_HEADER.pack(1, 0, element_oid, len(obj), 1)
        return header + b"".join(map(pack.pack, repeat(length), obj))


class StreamedRows:
    """A cursor of the driver reading its result while the server sends it (see the module's text).

    `execute` sends the statement and waits for its first rows; `fetchmany` takes the next ones
    as they come. Until the cursor is closed or its rows are all read, the connection is busy: no
    other statement can be sent on it. Anything else is the driver's cursor's own.
    """

    def __init__(self, cursor, on_close):
        self.cursor, self.on_close = cursor, on_close
        self._stream, self._pending = None, []

    def __getattr__(self, name):
        return getattr(self.cursor, name)

    @property
    def streaming(self):
        return self._stream is not None

    def execute(self, query, params=None):
        self.end_stream()
        self._stream = self.cursor.stream(query, params, size=STREAMED_CHUNK)
        self._pending = self.next_rows(1)
        return self

    def next_rows(self, count):
        """Up to `count` rows of the stream; the stream ends once fewer come, or on an error."""
        if self._stream is None:
            return []
        try:
            rows = list(islice(self._stream, count))
        except BaseException:
            self._stream = None
            raise
        if len(rows) < count:
            self.end_stream()
        return rows

    def fetchmany(self, size=0):
        pending, self._pending = self._pending, []
        return pending + self.next_rows(max((size or self.cursor.arraysize) - len(pending), 0))

    def fetchone(self):
        rows = self.fetchmany(1)
        return rows[0] if rows else None

    def fetchall(self):
        rows = []
        while chunk := self.fetchmany(STREAMED_CHUNK):
            rows += chunk
        return rows

    def __iter__(self):
        while row := self.fetchone():
            yield row

    def end_stream(self):
        """Lets go of the stream; rows not read yet are cancelled and dropped by the driver."""
        stream, self._stream, self._pending = self._stream, None, []
        if stream is not None:
            stream.close()

    def close(self):
        self.end_stream()
        self.on_close()
        self.cursor.close()


class DatabaseWrapper(base.DatabaseWrapper):
    _streaming = False
    _binding_on_server = False
    _open_stream = None

    def create_cursor(self, name=None):
        self.check_no_open_stream()
        if self._binding_on_server and name is None:
            cursor = base.ServerBindingCursor(self.connection)
        else:
            cursor = super().create_cursor(name)
        if self.timezone is not None:
            cursor.adapters.register_loader(base.TIMESTAMPTZ_OID, DRIVER_LOADER)
        cursor.adapters.register_dumper(KeyArray, KeyArrayDumper)
        return cursor

    def check_no_open_stream(self):
        """Refuses a statement while a streamed read holds the connection: the driver would wait
        for the stream's end for good."""
        cursor = self._open_stream() if self._open_stream is not None else None
        if cursor is not None and cursor.streaming:
            raise ProgrammingError("A streamed read holds the connection: read or close it first.")

    def chunked_cursor(self):
        if self._streaming and CHUNKED_STREAMS:
            return self.streamed_cursor()
        return super().chunked_cursor()

    def streamed_cursor(self):
        """A cursor (wrapped as Django's are) that streams the result of the statement it executes."""
        cursor = self.server_bound_cursor() if self._streaming == BOUND_ON_SERVER else self._cursor()
        cursor.cursor = StreamedRows(cursor.cursor, on_close=self.stream_closed)
        self._open_stream = weakref.ref(cursor.cursor)
        return cursor

    def server_bound_cursor(self):
        """A cursor (wrapped as Django's are) that sends its statements' parameters apart from
        their text, for the server to bind (see `streamed_reads`)."""
        with self.bound_on_server():
            return self._cursor()

    @contextlib.contextmanager
    def bound_on_server(self):
        """Within the block, the cursors made send their statements' parameters apart from their
        text, for the server to bind: a query set read whole within it has a list of keys planned
        as a parameter (see `streamed_reads`)."""
        binding, self._binding_on_server = self._binding_on_server, True
        try:
            yield
        finally:
            self._binding_on_server = binding

    def stream_closed(self):
        self._open_stream = None

    @contextlib.contextmanager
    def streamed_reads(self, bound_on_server=False):
        """Within the block, `iterator()` streams its rows (see the module's text). Each must be
        read to its end or closed before the connection makes another query. With `bound_on_server`
        the parameters are sent apart from the statement, as the server binds them, rather than
        written into its text: a list of keys is then planned as a parameter (see tolvan.lookups).
        Only statements whose every parameter the server can type may be read so."""
        streaming, self._streaming = self._streaming, BOUND_ON_SERVER if bound_on_server else True
        try:
            yield
        finally:
            self._streaming = streaming
