"""Counts of one record's relation, sent for record after record with the query compiled once.

The views count a relation of each record they list: `pool.userServices.exclude(state__in=...)
.count()` for every pool, `domain.users.all().count()` for every domain. Django makes and compiles
that query anew for each record, which costs many times what the database takes to answer it.
Records whose rows are counted so are read through `RelationRows`:

- `all`, `filter` and `exclude` (keywords only) of a record's relation note the condition and make
  no query: the query is made Django's way, with every condition, once anything else needs it;
- `count` of such rows sends, for the first record of a relation and conditions, the query Django
  makes, and keeps its SQL when the record's key is one of its parameters, once; for every later
  record of the same relation and conditions, it sends that SQL with the record's key in that place.

So each count is still one query of its own, sent when it is asked for, with the same SQL.
"""

import weakref

from django.db import connections
from django.db.models import Model, QuerySet

# How many relation-and-conditions SQL texts a process keeps, at most.
KEPT_COUNTS = 64


class CountSQL:
    """The SQL of a relation's count, its parameters and where among them the record's key goes."""

    __slots__ = ("sql", "params", "key_position")

    def __init__(self, sql, params, key_position):
        self.sql, self.params, self.key_position = sql, params, key_position

    def count(self, db, key):
        params = list(self.params)
        params[self.key_position] = key
        connection = connections[db]
        if connection.queries_logged:  # the log wraps a cursor when it is made
            with connection.cursor() as cursor:
                cursor.execute(self.sql, params)
                return cursor.fetchall()[0][0]
        cursor = kept_cursor(connection)
        cursor.execute(self.sql, params)
        return cursor.fetchall()[0][0]

    @classmethod
    def recorded(cls, rows, key):
        """Counts `rows` Django's way; gives the count and the CountSQL of its query (None when it
        sent more than one query, or has the key not once among its parameters)."""
        sent = []

        def recorder(execute, sql, params, many, context):
            sent.append((sql, params, many))
            return execute(sql, params, many, context)

        with connections[rows.db].execute_wrapper(recorder):
            counted = QuerySet.count(rows)
        if len(sent) != 1 or sent[0][2] or sent[0][1] is None:
            return counted, None
        sql, params, _ = sent[0]
        places = [place for place, value in enumerate(params) if type(value) is type(key) and value == key]
        return counted, (cls(sql, tuple(params), places[0]) if len(places) == 1 else None)


_kept = {}
# Per connection: the driver's connection, and the cursor made on it that the counts are sent on.
_cursors = weakref.WeakKeyDictionary()


def kept_cursor(connection):
    """The cursor of `connection` that the counts are sent on, made once for each connection to
    the database (a count reads its one row whole, so the cursor holds nothing between counts)."""
    connection.ensure_connection()
    kept = _cursors.get(connection)
    if kept is None or kept[0] is not connection.connection:
        kept = _cursors[connection] = (connection.connection, connection.cursor())
    return kept[1]


class RelationRows(QuerySet):
    """The query set of records counted per owner (see the module's text)."""

    # Keyword conditions noted on a record's relation and not yet applied: ((negate, kwargs), ...).
    _noted = ()

    @property
    def query(self):
        if self._deferred_filter is not None or self._noted:
            # The query is shared with the rows these were noted from: it is applied to a copy.
            self._query = self._query.chain()
            QuerySet.query.fget(self)  # applies the relation's own condition, deferred by Django
            noted, self._noted = self._noted, ()
            for negate, kwargs in noted:
                if kwargs:
                    self._filter_or_exclude_inplace(negate, (), kwargs)
        return self._query

    @query.setter
    def query(self, value):
        self._noted = ()
        QuerySet.query.fset(self, value)

    def relation(self):
        """(relation name, owner) of a record's relation whose query is not made yet, else None."""
        deferred = self._deferred_filter
        if deferred is None or self._result_cache is not None:
            return None
        negate, args, kwargs = deferred
        if negate or args or len(kwargs) != 1:
            return None
        return next(iter(kwargs.items()))

    def noted(self, negate, kwargs):
        """These rows with one more condition noted, or None where the condition must be applied now."""
        if self.relation() is None:
            return None
        rows = self.__class__(model=self.model, query=self._query, using=self._db, hints=self._hints)
        rows._deferred_filter = self._deferred_filter
        rows._known_related_objects = self._known_related_objects
        rows._noted = (*self._noted, (negate, kwargs))
        return rows

    def all(self):
        rows = self.noted(False, {})
        return super().all() if rows is None else rows

    def filter(self, *args, **kwargs):
        if self._defer_next_filter and not args and self._deferred_filter is None and self._result_cache is None:
            # The relation's own condition, on the fresh rows of its manager: deferred in place.
            self._defer_next_filter = False
            self._deferred_filter = (False, (), kwargs)
            return self
        rows = None if args else self.noted(False, kwargs)
        return super().filter(*args, **kwargs) if rows is None else rows

    def exclude(self, *args, **kwargs):
        rows = None if args else self.noted(True, kwargs)
        return super().exclude(*args, **kwargs) if rows is None else rows

    def count(self):
        relation = self.relation()
        if relation is None:
            return super().count()
        name, owner = relation
        key = owner.pk if isinstance(owner, Model) else owner
        try:
            kept_as = (
                self.db,
                self.model,
                name,
                tuple((negate, tuple(sorted(kw.items()))) for negate, kw in self._noted),
            )
            count_sql = _kept.get(kept_as)
        except TypeError:  # a condition's value that cannot be a key: nothing is kept
            return super().count()
        if count_sql is not None:
            return count_sql.count(self.db, key)
        counted, count_sql = CountSQL.recorded(self, key)
        if count_sql is not None and len(_kept) < KEPT_COUNTS:
            _kept[kept_as] = count_sql
        return counted
