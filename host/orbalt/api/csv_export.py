"""Files of CSV, streamed: the audit trail, and the groups and users of a domain as their listings select them.

The first line names the columns, then one line a record, however many there are. A cell that a
spreadsheet would read as a formula (starting with = + - @, a tab or a carriage return) gets a
leading `'`.
"""

import csv

from django.db.models import Exists, OuterRef
from django.http import StreamingHttpResponse

from orbalt.models import SecondFactor

CHUNK = 2000


class CsvRows:
    """A file-like sink for csv.writer that hands back each line it is given."""

    def write(self, line):
        return line


def csv_text(value):
    """A cell that a spreadsheet shows as text: one starting with = + - @ (a formula) gets a leading '."""
    text = "" if value is None else str(value)
    return "'" + text if text[:1] in ("=", "+", "-", "@", "\t", "\r") else text


def csv_answer(columns, rows, filename):
    """A streamed CSV answer: the line of `columns`, then one line for each row of cells in `rows`."""
    writer = csv.writer(CsvRows())

    def lines():
        yield writer.writerow(columns)
        for row in rows:
            yield writer.writerow(row)

    response = StreamingHttpResponse(lines(), content_type="text/csv; charset=utf-8")
    response["Content-Disposition"] = 'attachment; filename="%s"' % filename
    return response


def names(related):
    return "; ".join(sorted(record.name for record in related.all()))


def moment(value):
    return value.isoformat() if value is not None else ""


class UserExport:
    columns = [
        "id",
        "name",
        "real_name",
        "state",
        "is_admin",
        "second_factor",
        "last_access",
        "roles",
        "groups",
        "comments",
    ]
    filename = "users.csv"

    @staticmethod
    def rows(users):
        second_factor = Exists(SecondFactor.objects.filter(user=OuterRef("pk"), active=True))
        users = users.annotate(has_second_factor=second_factor).prefetch_related("roles", "groups")
        for user in users.iterator(chunk_size=CHUNK):
            yield [
                csv_text(user.uuid),
                csv_text(user.name),
                csv_text(user.real_name),
                user.state,
                str(user.is_admin).lower(),
                str(user.has_second_factor).lower(),
                moment(user.last_access),
                csv_text(names(user.roles)),
                csv_text(names(user.groups)),
                csv_text(user.comments),
            ]


class GroupExport:
    columns = ["id", "name", "type", "meta_if_any", "groups", "comments"]
    filename = "groups.csv"

    @staticmethod
    def rows(groups):
        for group in groups.prefetch_related("groups").iterator(chunk_size=CHUNK):
            yield [
                csv_text(group.uuid),
                csv_text(group.name),
                group.get_data_type(),
                str(group.meta_if_any).lower(),
                csv_text(names(group.groups)),
                csv_text(group.comments),
            ]


EXPORTS = {"User": UserExport, "Group": GroupExport}
