"""`among_keys`: an integer key is one of a list of keys, however long, sent as one parameter.

`pk__in=[...]` sends one parameter a key (SQLite refuses past its limit of parameters), and
`pk__in=<query>` a subquery, which PostgreSQL may answer by reading the whole table of a relation.
This lookup sends the keys as one array on PostgreSQL and one JSON array on SQLite, which both read
as a list of values to find in the column's index.

On PostgreSQL up to BOUND_KEYS_AT_MOST keys are sent as a list, which the server binds as an array
(`streamed_reads(bound_on_server=True)` of `tolvan.postgresql`): written as the text of an array, ten
thousand keys draw the planner to read the whole table of the relation in parallel, where the bound
array is found through its index, twice as fast. More keys are sent as text: the driver writes a
bound list of a million keys through several times their memory, and for that many the planner's
reading of the whole table is the better plan anyway.
"""

from django.db import models

BOUND_KEYS_AT_MOST = 20000


class Keys:
    """The keys given to `among_keys`, held whole: Django looks into the elements of a list or a
    tuple given to a lookup one by one, a cost that grows with the listing."""

    __slots__ = ("values",)

    def __init__(self, values):
        self.values = values

    def __iter__(self):
        return iter(self.values)


class KeyArray(list):
    """The keys of `among_keys` as its one parameter on PostgreSQL: a list, bound by the server as
    an integer array (tolvan.postgresql writes it in one pass; elsewhere it is a list like any)."""

    __slots__ = ()


class AmongKeys(models.Lookup):
    lookup_name = "among_keys"
    prepare_rhs = False

    def as_sql(self, compiler, connection):
        column, params = self.process_lhs(compiler, connection)
        keys = KeyArray(map(int, self.rhs))
        if len(keys) <= BOUND_KEYS_AT_MOST:
            return "%s = ANY(%%s)" % column, (*params, keys)
        return "%s = ANY(%%s::bigint[])" % column, (*params, "{%s}" % ",".join(map(str, keys)))

    def as_sqlite(self, compiler, connection):
        column, params = self.process_lhs(compiler, connection)
        keys_text = "[%s]" % ",".join(map(str, map(int, self.rhs)))
        return "%s IN (SELECT value FROM json_each(%%s))" % column, (*params, keys_text)


def register():
    for field_class in (models.AutoField, models.BigAutoField):
        field_class.register_lookup(AmongKeys)
