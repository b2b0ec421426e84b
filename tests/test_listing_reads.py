"""How the listings read the database: time stamps decoded by the driver, relations read once by
the keys of the rows listed."""

import datetime

import pytest
from django.db import connection
from django.db.backends.postgresql import base as django_postgresql
from django.test.utils import CaptureQueriesContext
from django.utils import timezone
from rest_framework.renderers import JSONRenderer
from rest_framework.test import APIRequestFactory, force_authenticate

from orbalt.api.renderers import FastJSONRenderer
from orbalt.api.webui.serializers import AuthUserSerializer
from orbalt.api.webui.views.pellam import AuthGroupManagers
from orbalt.api.webui.views.varnel import AuthUserManagers
from tolvan import lookups
from tolvan.core.util import log
from tolvan.core.util.State import State
from tolvan.models import Image, LogEntry, User, UserService

on_postgresql = pytest.mark.skipif(connection.vendor != "postgresql", reason="PostgreSQL's time stamp loaders")

MOMENTS = [
    datetime.datetime(1, 1, 1, tzinfo=datetime.UTC),
    datetime.datetime(1969, 12, 31, 23, 59, 59, 999999, tzinfo=datetime.UTC),
    datetime.datetime(1970, 1, 1, tzinfo=datetime.UTC),
    datetime.datetime(2024, 2, 29, 23, 59, 59, 999999, tzinfo=datetime.UTC),
    datetime.datetime(2024, 10, 27, 0, 30, 0, 500000, tzinfo=datetime.UTC),
    datetime.datetime(9999, 12, 30, 23, 59, 59, 999999, tzinfo=datetime.UTC),
]


@pytest.fixture
def djangos_loader(monkeypatch):
    """Makes new cursors decode time stamps with Django's own loader, as before."""
    from tolvan.postgresql.base import DatabaseWrapper

    def use():
        monkeypatch.setattr(DatabaseWrapper, "create_cursor", django_postgresql.DatabaseWrapper.create_cursor)

    return use


@pytest.fixture
def stamped(domain, make_user, make_group, make_pool):
    """Users, members, services and log entries holding every kind of moment."""
    users = [
        make_user("user %d" % index, last_access=moment, modified=moment if index % 2 else None)
        for index, moment in enumerate(MOMENTS)
    ]
    group = make_group("members", users=users)
    pool = make_pool("pool")
    for index, moment in enumerate(MOMENTS):
        service = UserService.objects.create(deployed_service=pool, user=users[0], state=State.USABLE)
        UserService.objects.filter(pk=service.pk).update(creation_date=moment)
        log.doLog(users[0], log.INFO, "entry %d" % index)
        LogEntry.objects.filter(owner_id=users[0].pk, message="entry %d" % index).update(created=moment)
    base = "/api/webui/authenticatiors/%s/" % domain.uuid
    return [
        base + "users/",
        base + "users/?search=user",
        base + "users/?limit=3&offset=2",
        base + "groups/%s/users/" % group.uuid,
        base + "users/%s/services/" % users[0].uuid,
        base + "users/%s/logs/" % users[0].uuid,
    ]


@on_postgresql
def test_listing_cursors_decode_time_stamps_with_the_drivers_compiled_loader(db):
    with connection.cursor() as cursor:
        loader = cursor.cursor.adapters.get_loader(django_postgresql.TIMESTAMPTZ_OID, 0)
    assert loader.__module__.startswith("psycopg_binary"), loader


@on_postgresql
@pytest.mark.parametrize("zone", ["UTC", "Europe/Moscow"])
def test_the_drivers_loader_gives_djangos_very_values(stamped, djangos_loader, settings, zone):
    settings.TIME_ZONE = zone
    ours = list(User.objects.order_by("pk").values_list("last_access", "modified"))
    djangos_loader()
    djangos = list(User.objects.order_by("pk").values_list("last_access", "modified"))
    assert ours == djangos
    for mine, theirs in zip(sum(ours, ()), sum(djangos, ()), strict=True):
        assert mine is None if theirs is None else mine.tzinfo is theirs.tzinfo is connection.timezone


@on_postgresql
@pytest.mark.parametrize("zone", ["UTC", "Europe/Moscow"])
def test_listings_answer_the_same_bytes_with_the_drivers_loader(stamped, admin_client, djangos_loader, zone):
    with timezone.override(zone):
        ours = [admin_client.get(path) for path in stamped]
        djangos_loader()
        djangos = [admin_client.get(path) for path in stamped]
    for path, mine, theirs in zip(stamped, ours, djangos, strict=True):
        assert mine.status_code == theirs.status_code == 200, path
        assert mine.content == theirs.content, path
    # The moments are shown in the zone asked for.
    listed = {user["name"]: user["last_access"] for user in ours[0].json()}
    assert listed["user 4"] == ("2024-10-27T03:30:00.500000+03:00" if zone != "UTC" else "2024-10-27T00:30:00.500000Z")


@pytest.mark.parametrize(
    ("listing", "fields"), [("users", ("name", "real_name", "comments")), ("groups", ("name", "comments"))]
)
def test_a_search_is_applied_once_and_relations_are_read_by_the_keys_listed(
    domain, make_domain, make_user, make_group, make_role, admin_client, listing, fields
):
    role = make_role(name="role")
    found = [make_user("found %d" % index, roles=[role]) for index in range(3)]
    make_user("other", roles=[role])
    make_user("found elsewhere", manager=make_domain(), roles=[role])
    plain = make_group("found plain", users=found[:2])
    make_group("found meta", is_meta=True, members=[plain])
    with CaptureQueriesContext(connection) as captured:
        answer = admin_client.get("/api/webui/authenticatiors/%s/%s/?search=FOUND" % (domain.uuid, listing))
    assert answer.status_code == 200
    assert sorted(entry["name"] for entry in answer.json()) == sorted(
        ["found 0", "found 1", "found 2"] if listing == "users" else ["found meta", "found plain"]
    )
    searching = [query["sql"] for query in captured if "LIKE" in query["sql"]]
    assert len(searching) == 1 and searching[0].count("LIKE") == len(fields)
    # The keys of the rows listed, as one parameter.
    relation_reads = [query["sql"] for query in captured if "ANY(" in query["sql"] or "json_each" in query["sql"]]
    assert len(relation_reads) == (2 if listing == "users" else 1)
    assert all("SELECT U0" not in sql for sql in relation_reads)
    if connection.vendor == "postgresql":  # bound by the server, not written into the text
        assert all("= ANY($1)" in sql for sql in relation_reads)
    if listing == "users":
        assert {entry["name"]: entry["roles"] for entry in answer.json()} == {user.name: ["role"] for user in found}
        assert [entry["groups"] for entry in answer.json()] == [[plain.uuid], [plain.uuid], []]


def test_pools_are_listed_without_reading_their_images_data(domain, make_user, make_group, make_pool, make_image):
    image = make_image()
    image.data = b"\x89PNG" * 1000
    image.save()
    pools = [make_pool("pool %d" % index, image=image if index % 2 else None) for index in range(3)]
    user = make_user("member")
    group = make_group("group", users=[user], pools=pools)
    routes = [
        (AuthGroupManagers, "get_services_pools", group.uuid),
        (AuthUserManagers, "get_services_pools", user.uuid),
    ]
    factory = APIRequestFactory()
    operator = make_user("operator", is_admin=True, is_superuser=True)
    image_data = '%s."data"' % connection.ops.quote_name(Image._meta.db_table)
    for view_class, action, uuid in routes:
        request = factory.get("/")
        request.ip = "127.0.0.1"
        force_authenticate(request, user=operator)
        with CaptureQueriesContext(connection) as captured:
            answer = view_class.as_view({"get": action})(request, auth_uuid=domain.uuid, uuid=uuid)
        assert answer.status_code == 200
        assert [entry["thumb"] == image.thumb64 for entry in answer.data] == [False, True, False]
        assert not [query["sql"] for query in captured if image_data in query["sql"]]


def test_times_that_look_like_small_floats_keep_the_fast_encoder(monkeypatch):
    moments = [{"date": "2025-03-04T05:06:10.000015Z", "text": "10.00001"}, {"level": 0.00005}]
    expected = [JSONRenderer().render(moments[:1]), JSONRenderer().render(moments)]

    def refused(*args, **kwargs):
        raise AssertionError("rendered by DRF's encoder")

    assert FastJSONRenderer().render(moments) == expected[1]  # a small float: DRF's encoder writes it
    monkeypatch.setattr(JSONRenderer, "render", refused)
    assert FastJSONRenderer().render(moments[:1]) == expected[0]


def test_members_last_access_is_pythons_whole_seconds(domain, make_user, make_group, admin_client):
    moments = MOMENTS + [
        datetime.datetime(1969, 12, 31, 23, 59, 59, 500000, tzinfo=datetime.UTC),
        datetime.datetime(1600, 2, 29, 12, 0, 0, 1, tzinfo=datetime.UTC),
        datetime.datetime(2262, 4, 11, 23, 47, 16, 854775, tzinfo=datetime.UTC),
        datetime.datetime(2100, 3, 1, 0, 0, 0, 999999, tzinfo=datetime.UTC),
    ]
    moments += [
        datetime.datetime(1970, 1, 1, tzinfo=datetime.UTC) + datetime.timedelta(microseconds=step * 987654321987)
        for step in range(-60, 60)
    ]
    users = [make_user("user %03d" % index, last_access=moment) for index, moment in enumerate(moments)]
    group = make_group("members", users=users)
    answer = admin_client.get("/api/webui/authenticatiors/%s/groups/%s/users/" % (domain.uuid, group.uuid))
    listed = {entry["name"]: entry["last_access"] for entry in answer.json()}
    assert listed == {user.name: int(moment.timestamp()) for user, moment in zip(users, moments, strict=True)}


@pytest.mark.parametrize("bound_at_most", [2, 20000])
def test_relation_lists_are_read_alike_whether_their_keys_are_bound_or_sent_as_text(
    domain, make_user, make_role, monkeypatch, bound_at_most
):
    monkeypatch.setattr(lookups, "BOUND_KEYS_AT_MOST", bound_at_most)
    roles = [make_role(name="role %d" % index) for index in range(2)]
    for index in range(5):
        make_user("user %d" % index, roles=roles[: index % 3])
    with CaptureQueriesContext(connection) as captured:
        listed = AuthUserSerializer(domain.users.all(), many=True, authenticator=domain).data
    assert [entry["roles"] for entry in listed] == [[], ["role 0"], ["role 0", "role 1"], [], ["role 0"]]
    if connection.vendor == "postgresql":
        keys_read = [query["sql"] for query in captured if "ANY(" in query["sql"]]
        assert len(keys_read) == 2 and all(("::bigint[]" in sql) == (bound_at_most == 2) for sql in keys_read)
