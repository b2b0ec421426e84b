"""The audit trail as CSV: the listing's filters, streamed, for superusers only, safe in a spreadsheet."""

import csv
import datetime
import io

import pytest
from django.utils import timezone

from orbalt.api.audit import EXPORT_COLUMNS
from orbalt.models import AuditEvent, UserPermission

URL = "/api/webui/audit/export.csv"


def event(minutes_ago, **fields):
    values = dict(
        operator_domain="Operators",
        operator="admin",
        client_ip="10.0.0.1",
        object_class="User",
        object_id="u1",
        object_name="anna",
        action="update",
        route="/api/webui/authenticatiors/x/users/u1/",
    )
    values.update(fields)
    return AuditEvent.objects.create(created=timezone.now() - datetime.timedelta(minutes=minutes_ago), **values)


def rows(answer):
    assert answer.status_code == 200, answer.content
    assert answer.streaming and answer["Content-Type"].startswith("text/csv")
    assert "attachment" in answer["Content-Disposition"]
    text = b"".join(answer.streaming_content).decode()
    return list(csv.reader(io.StringIO(text)))


@pytest.fixture
def events(db):
    AuditEvent.objects.all().delete()
    return [
        event(30, object_name="old one", action="create"),
        event(20, object_name='=HYPERLINK("http://x")', object_class="Group"),
        event(10, object_name='anna, "the" second'),
    ]


def test_the_filtered_entries_newest_first(admin_client, events):
    AuditEvent.objects.exclude(pk__in=[e.pk for e in events]).delete()
    table = rows(admin_client.get(URL, HTTP_ACCEPT="text/csv"))
    assert table[0] == EXPORT_COLUMNS
    assert [row[EXPORT_COLUMNS.index("object_name")] for row in table[1:]] == [
        'anna, "the" second',
        '\'=HYPERLINK("http://x")',  # a formula is kept as text
        "old one",
    ]
    assert datetime.datetime.fromisoformat(table[1][0]) == events[2].created

    since = (timezone.now() - datetime.timedelta(minutes=25)).isoformat()
    table = rows(admin_client.get(URL, {"object_class": "User", "since": since}))
    assert [row[EXPORT_COLUMNS.index("object_name")] for row in table[1:]] == ['anna, "the" second']
    assert rows(admin_client.get(URL, {"action": "delete"})) == [EXPORT_COLUMNS]


def test_many_entries_stream_in_chunks(admin_client, db, django_assert_max_num_queries):
    AuditEvent.objects.all().delete()
    AuditEvent.objects.bulk_create(
        AuditEvent(
            operator="op%d" % n,
            operator_domain="D",
            client_ip="",
            object_class="User",
            object_id="",
            object_name="n%d" % n,
            action="read",
        )
        for n in range(4500)
    )
    answer = admin_client.get(URL, {"action": "read"})
    with django_assert_max_num_queries(6):
        table = rows(answer)
    assert len(table) == 1 + 4500


@pytest.mark.parametrize(
    "query, field",
    [({"action": "fly"}, "action"), ({"sort": "x"}, "sort"), ({"since": "yesterday"}, "since")],
)
def test_bad_filters_are_refused_in_json(admin_client, db, query, field):
    answer = admin_client.get(URL, query, HTTP_ACCEPT="text/csv")
    assert answer.status_code == 400
    assert field in answer.json()


def test_only_superusers(make_client):
    viewer = make_client(*UserPermission)
    assert viewer.get(URL).status_code == 403
    viewer.credentials()
    assert viewer.get(URL).status_code == 401


def test_the_route_is_described(admin_client):
    schema = admin_client.get("/api/schema/?format=json").json()
    operation = schema["paths"][URL]["get"]
    assert "text/csv" in operation["responses"]["200"]["content"]
    assert {"action", "object_class", "operator", "operator_domain", "since", "until"} <= {
        p["name"] for p in operation["parameters"]
    }
