"""A listing is made as the JSON text of its answer, a chunk of rows at a time, with its rows
streamed on PostgreSQL: the very bytes of DRF's record-by-record path, whatever the chunks."""

import datetime
import json
import operator

import pytest
from django.db import ProgrammingError, connection
from django.test.utils import CaptureQueriesContext
from django.utils import timezone
from rest_framework import serializers
from rest_framework.renderers import JSONRenderer
from rest_framework.utils import encoders

from orbalt.api.renderers import FastJSONRenderer, JSONList
from orbalt.api.webui.serializers import AuthGroupSerializer, AuthUserSerializer, LogSerializer, bulk
from tolvan.core.util import log
from tolvan.models import LogEntry, User

on_postgresql = pytest.mark.skipif(connection.vendor != "postgresql", reason="streamed reads of PostgreSQL")
NAMES = ["plain", "line\u2028break", "para\u2029graph", 'quote " \\', "\x01ctl", "Я"]
if connection.vendor == "sqlite":  # PostgreSQL holds no NUL in a text; the marks of the relation lists are NULs
    NAMES.append("\x00nul")


def record_by_record(serializer_class, rows, **kwargs):
    """DRF's bytes of the rows serialized one at a time by the serializer's field walk."""
    walker = serializer_class(**kwargs)
    return JSONRenderer().render([serializers.Serializer.to_representation(walker, row) for row in rows])


@pytest.fixture
def related(domain, make_user, make_group, make_role):
    """Users with no, one and several roles and groups, named with every awkward text."""
    roles = [make_role(name="role " + name) for name in NAMES]
    groups = [make_group("group " + name) for name in NAMES]
    users = [
        make_user("user %02d %s" % (index, NAMES[index % len(NAMES)]), roles=roles[: index % 4]) for index in range(13)
    ]
    for index, group in enumerate(groups):
        group.users.set(users[index::3])
    make_group("meta", is_meta=True, members=groups[:4])
    for index, user in enumerate(users[:4]):
        log.doLog(user, log.INFO, NAMES[index], source="test")
    return users


@pytest.mark.parametrize("rows_at_once", [1, 2, 5, 2000])
def test_the_text_is_the_record_by_record_bytes_whatever_the_chunks(domain, related, monkeypatch, rows_at_once):
    monkeypatch.setattr(bulk, "ROWS_AT_ONCE", rows_at_once)
    listings = [
        (AuthUserSerializer, domain.users.all(), {"authenticator": domain}),
        (AuthUserSerializer, domain.users.filter(name__contains="ctl"), {"authenticator": domain}),
        (AuthGroupSerializer, domain.groups.all(), {"authenticator": domain}),
        (LogSerializer, LogEntry.objects.order_by("created", "id"), {}),
    ]
    for serializer_class, rows, kwargs in listings:
        body = serializer_class(rows, many=True, **kwargs).data
        assert isinstance(body, JSONList)
        expected = record_by_record(serializer_class, rows, **kwargs)
        assert body.text == expected == FastJSONRenderer().render(body), serializer_class.__name__
        assert body == serializer_class(rows, many=True, **kwargs).data


def test_an_empty_listing_and_one_read_record_by_record(domain, related):
    assert AuthUserSerializer(User.objects.none(), many=True, authenticator=domain).data.text == b"[]"
    # A list of records is made record by record, and its body is its data.
    users = list(domain.users.all())
    body = AuthUserSerializer(users, many=True, authenticator=domain).data
    assert not isinstance(body, JSONList)
    assert JSONRenderer().render(body) == record_by_record(AuthUserSerializer, users, authenticator=domain)


@pytest.mark.parametrize(
    "change, error",
    [
        (lambda data: data.append({}), AttributeError),
        (lambda data: data.sort(), AttributeError),
        (lambda data: operator.setitem(data, 0, {}), TypeError),
        (lambda data: operator.delitem(data, 0), TypeError),
        (lambda data: data + [], TypeError),
        (lambda data: hash(data), TypeError),
        (lambda data: json.dumps(data), TypeError),
    ],
    ids=["append", "sort", "set an entry", "delete an entry", "add a list", "hash", "the standard encoder"],
)
def test_a_listings_data_is_read_as_its_list_and_refuses_to_be_changed(admin_client, domain, related, change, error):
    """What a caller of `response.data` (a view's own code, middleware, a test) can do with a listing
    kept as its text: read it as the list the client receives, and encode it with DRF's encoder;
    whatever would change it, or hand it to the standard encoder, fails at once."""
    response = admin_client.get("/api/webui/authenticatiors/%s/users/" % domain.uuid)
    data, entries = response.data, response.json()
    assert isinstance(data, JSONList) and not isinstance(data, list) and len(entries) > 2
    assert len(data) == len(entries) and bool(data) and data == entries and data != entries[1:]
    assert data[0] == entries[0] and data[-1] == entries[-1] and data[1:3] == entries[1:3]
    assert list(data) == entries and entries[2] in data and list(reversed(data)) == entries[::-1]
    assert json.loads(json.dumps(data, cls=encoders.JSONEncoder)) == entries
    # Each read decodes the text anew: an entry changed in place is changed in a copy only.
    data[0]["name"] = "changed"
    assert data[0] == entries[0]
    with pytest.raises(error):
        change(data)
    assert data == entries


def test_a_listing_asked_indented_is_drfs_indented_rendering(admin_client, domain, related):
    url = "/api/webui/authenticatiors/%s/users/" % domain.uuid
    media_type = "application/json; indent=2"
    indented = admin_client.get(url, HTTP_ACCEPT=media_type)
    assert indented.content == JSONRenderer().render(admin_client.get(url).json(), media_type, {})


@on_postgresql
def test_a_streamed_read_is_one_statement_read_as_it_comes(domain, related, monkeypatch):
    monkeypatch.setattr(bulk, "ROWS_AT_ONCE", 2)
    rows = User.objects.order_by("name").values_list("name", "last_access")
    expected = list(rows)
    with CaptureQueriesContext(connection) as captured, bulk.fetched(rows) as fetched:
        assert list(fetched) == expected
    assert len(captured) == 1 and captured[0]["sql"].startswith("SELECT")
    # Django's own chunked read declares a cursor on the server instead.
    with CaptureQueriesContext(connection) as captured:
        list(rows.iterator(chunk_size=2))
    assert captured[0]["sql"].startswith("DECLARE")


@on_postgresql
def test_a_query_during_a_streamed_read_is_refused_and_a_read_left_halfway_frees_the_connection(
    domain, related, monkeypatch
):
    monkeypatch.setattr(bulk, "ROWS_AT_ONCE", 2)
    rows = User.objects.order_by("name").values_list("name")
    with bulk.fetched(rows) as fetched:
        assert next(fetched) == (related[0].name,)
        with pytest.raises(ProgrammingError, match="streamed read"):
            User.objects.count()
    # Closed halfway (as on an error), the rows not read are dropped and the connection serves again.
    assert User.objects.count() == 13
    with pytest.raises(RuntimeError), bulk.fetched(rows) as fetched:
        next(fetched)
        raise RuntimeError
    assert list(rows) == [(user.name,) for user in sorted(related, key=lambda user: user.name)]


class StampsSerializer(serializers.Serializer):
    """Moments shown as DRF writes them: in the zone, unset, and in a format of its own."""

    name = serializers.CharField()
    modified = serializers.DateTimeField()
    last_access = serializers.DateTimeField()
    last_access_day = serializers.DateTimeField(source="last_access", format="%d.%m.%Y %H:%M")
    domain = serializers.CharField(source="manager.name")

    class Meta:
        model = User

    to_representation = bulk.record_representation


@pytest.mark.parametrize("zone", ["UTC", "Asia/Kolkata"])
def test_one_record_is_shown_through_its_plan_as_drfs_field_walk_shows_it(domain, zone):
    moment = datetime.datetime(2024, 10, 27, 0, 30, 0, 500000, tzinfo=datetime.UTC)
    users = [
        User.objects.create(manager=domain, name="seen", last_access=moment),
        User.objects.create(manager=domain, name="changed", modified=moment),
    ]
    with timezone.override(zone):
        for user in User.objects.filter(pk__in=[user.pk for user in users]):
            assert StampsSerializer(user).data == serializers.Serializer.to_representation(StampsSerializer(), user)
