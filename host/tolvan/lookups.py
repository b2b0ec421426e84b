"""`among_keys`: an integer key is one of a list of keys, however long, sent as one parameter.

`pk__in=[...]` sends one parameter a key (SQLite refuses past its limit of parameters), and
`pk__in=<query>` a subquery, which PostgreSQL may answer by reading the whole table of a relation.
This lookup sends the keys as one array on PostgreSQL and one JSON array on SQLite, which both read
as a list of values to find in the column's index.

On PostgreSQL the array is best bound by the server (`streamed_reads(bound_on_server=True)` of
`tolvan.postgresql`): written into the statement's text, a long array of keys draws the planner to
read the whole table of the relation in parallel, where a bound one is found through its index.
"""

from django.db import models


class Keys:
    """The keys given to `among_keys`, held whole: Django looks into the elements of a list or a
    tuple given to a lookup one by one, a cost that grows with the listing."""

    __slots__ = ("values",)

    def __init__(self, values):
        self.values = values

    def __iter__(self):
        return iter(self.values)


class AmongKeys(models.Lookup):
    lookup_name = "among_keys"
    prepare_rhs = False

    def keys_text(self, opening, closing):
        return opening + ",".join(map(str, map(int, self.rhs))) + closing

    def as_sql(self, compiler, connection):
        column, params = self.process_lhs(compiler, connection)
        return "%s = ANY(%%s)" % column, (*params, list(map(int, self.rhs)))

    def as_sqlite(self, compiler, connection):
        column, params = self.process_lhs(compiler, connection)
        return "%s IN (SELECT value FROM json_each(%%s))" % column, (*params, self.keys_text("[", "]"))


def register():
    for field_class in (models.AutoField, models.BigAutoField):
        field_class.register_lookup(AmongKeys)
