"""A listing serialized whole from value rows answers the very bytes of the record-by-record path."""

import datetime
from unittest import mock

import pytest
from django.db import connection, models
from django.db.models import prefetch_related_objects, signals
from django.utils import timezone
from rest_framework import serializers
from rest_framework.renderers import JSONRenderer

from orbalt.api.webui.serializers import (
    AssignedUserServiceSerializer,
    AuthGroupSerializer,
    AuthUserSerializer,
    LogSerializer,
)
from orbalt.api.webui.serializers.bulk import BulkListSerializer
from tolvan.core.util import log
from tolvan.core.util.State import State
from tolvan.lookups import KeyArray
from tolvan.models import Group, LogEntry, User, UserService

TEXTS = ["", " ", "Ива́нов", "emoji \U0001f600", "line\u2028break\u2029", 'quote " \\ \t\n', "x" * 100]
MOMENTS = [
    datetime.datetime(1970, 1, 1, tzinfo=datetime.UTC),
    datetime.datetime(2024, 2, 29, 23, 59, 59, 999999, tzinfo=datetime.UTC),
    datetime.datetime(2031, 6, 1, 12, 0, 0, 900000, tzinfo=datetime.UTC),
]
STATES = [State.ACTIVE, State.INACTIVE, State.BLOCKED]


def encoded(data):
    return JSONRenderer().render(data)


def both_paths(serializer_class, rows, **kwargs):
    """The listing of the query set `rows` and the same rows serialized one record at a time,
    each through DRF's own field walk."""
    whole = serializer_class(rows, many=True, **kwargs)
    assert isinstance(whole, BulkListSerializer)
    records = list(rows)
    prefetch_related_objects(records, *serializer_class.Meta.prefetch)
    walker = serializer_class(**kwargs)
    return whole.data, [serializers.Serializer.to_representation(walker, record) for record in records]


@pytest.fixture
def records(domain, make_domain, make_user, make_group, make_role, make_pool):
    """Users, groups, services and log entries of every kind, `size` of each."""

    def make(size):
        other = make_domain()
        roles = [make_role(name=name) for name in ("z role", "a role", "Я роль")]
        pools = [make_pool("pool %d" % index) for index in range(3)]
        users, groups = [], []
        for index in range(size):
            text = TEXTS[index % len(TEXTS)]
            users.append(
                make_user(
                    "user %03d %s" % (index, text),
                    real_name=text,
                    comments=TEXTS[(index + 1) % len(TEXTS)],
                    state=STATES[index % len(STATES)],
                    is_admin=index % 2 == 0,
                    last_access=MOMENTS[index % len(MOMENTS)],
                    # none, one, or several roles, added out of their listing order
                    roles=roles[: index % 4][::-1],
                )
            )
        make_user("stranger", manager=other, roles=roles)
        for index in range(size):
            members = groups[-(index % 3) :] if index % 3 else []
            groups.append(
                make_group(
                    "group %03d %s" % (index, TEXTS[index % len(TEXTS)]),
                    comments=TEXTS[(index + 2) % len(TEXTS)],
                    is_meta=bool(members),
                    meta_if_any=index % 2 == 1,
                    members=members[::-1],
                    users=users[index % size :: 3],
                )
            )
        for index, user in enumerate(users):
            for moment in MOMENTS[: index % 3]:
                service = UserService.objects.create(
                    deployed_service=pools[index % 3],
                    user=user,
                    friendly_name=TEXTS[index % len(TEXTS)],
                    state=State.USABLE,
                    src_ip="10.0.0.%d" % index if index % 2 else "",
                    src_hostname=TEXTS[(index + 3) % len(TEXTS)],
                    in_use=index % 2 == 1,
                )
                UserService.objects.filter(pk=service.pk).update(creation_date=moment)
                log.doLog(user, log.WARNING, TEXTS[index % len(TEXTS)], source="test")
        LogEntry.objects.filter(owner_id=users[0].pk).update(created=MOMENTS[1])
        return users

    return make


@pytest.mark.parametrize("size", [3, 40])
@pytest.mark.parametrize("zone", ["UTC", "Europe/Moscow"])
def test_listings_answer_the_bytes_of_the_record_by_record_path(domain, records, size, zone):
    users = records(size)
    listings = [
        (AuthUserSerializer, domain.users.all(), {"authenticator": domain}),
        (AuthGroupSerializer, domain.groups.all(), {"authenticator": domain}),
        (AuthGroupSerializer, domain.groups.filter(is_meta=True), {"authenticator": domain}),
        (AssignedUserServiceSerializer, UserService.objects.filter(user__in=users), {}),
        (LogSerializer, log.getLogs(users[1]), {}),
        (LogSerializer, LogEntry.objects.all(), {}),
    ]
    with timezone.override(zone):
        for serializer_class, rows, kwargs in listings:
            whole, one_by_one = both_paths(serializer_class, rows, **kwargs)
            assert len(whole) == rows.count() > 0
            assert encoded(whole) == encoded(one_by_one), serializer_class.__name__
            # The record-by-record path of the listing, and one serializer per record.
            page = serializer_class(list(rows), many=True, **kwargs).data
            assert encoded(page) == encoded(one_by_one)
            singles = [serializer_class(record, **kwargs).data for record in rows]
            assert encoded(singles) == encoded(one_by_one)


def test_relation_lists_keep_their_order_and_their_owner(domain, records):
    users = records(8)
    whole, _ = both_paths(AuthUserSerializer, domain.users.all(), authenticator=domain)
    by_name = {entry["name"]: entry for entry in whole}
    assert by_name[users[3].name]["roles"] == ["a role", "z role", "Я роль"]
    assert by_name[users[0].name]["roles"] == []
    assert by_name[users[0].name]["groups"] == [group.uuid for group in users[0].groups.all()] != []
    meta = domain.groups.filter(is_meta=True).first()
    whole, _ = both_paths(AuthGroupSerializer, Group.objects.filter(pk=meta.pk), authenticator=domain)
    assert whole[0]["groups"] == [member.uuid for member in meta.groups.order_by("name", "id")]


@pytest.mark.parametrize("size", [3, 40])
def test_a_listing_reads_each_relation_once(domain, records, django_assert_num_queries, size):
    records(size)
    # rows, roles, groups
    with django_assert_num_queries(3):
        assert len(AuthUserSerializer(domain.users.all(), many=True, authenticator=domain).data) == size
    # rows, member groups
    with django_assert_num_queries(2):
        assert len(AuthGroupSerializer(domain.groups.all(), many=True, authenticator=domain).data) == size
    with django_assert_num_queries(1):
        assert len(AssignedUserServiceSerializer(UserService.objects.all(), many=True).data) > 0


class StampSerializer(serializers.Serializer):
    """Empty values and a field read through an optional relation, which no column holds."""

    id = serializers.CharField(source="uuid")
    modified = serializers.DateTimeField()
    modified_by = serializers.CharField()

    class Meta:
        list_serializer_class = BulkListSerializer
        model = User
        prefetch = ()


def test_empty_values(domain, make_user):
    make_user("stamped", modified=MOMENTS[1], modified_by="Ива́н")
    make_user("never stamped")
    whole, one_by_one = both_paths(StampSerializer, User.objects.all())
    assert [entry["modified"] for entry in whole] == [None, "2024-02-29T23:59:59.999999Z"]
    assert encoded(whole) == encoded(one_by_one)


KEY_LISTS = [[], [7], [1, 2**15 - 1], [-(2**15), 5], [2**15], [2**31 - 1, -(2**31)], [2**31], [-(2**63), 2**63 - 1]]


@pytest.mark.parametrize("keys", KEY_LISTS, ids=repr)
def test_keys_bound_as_an_array_reach_the_server_as_the_drivers_list_would(db, keys):
    if connection.vendor != "postgresql":
        pytest.skip("an array parameter of PostgreSQL")
    statement = "SELECT %s::text, pg_typeof(%s)::text"
    with connection.server_bound_cursor() as cursor:
        cursor.execute(statement, [KeyArray(keys), KeyArray(keys)])
        text, kind = cursor.fetchone()
        # (The driver sends an empty list without a type, which the server cannot bind.)
        drivers_kind = "smallint[]"
        if keys:
            cursor.execute(statement, [list(keys), list(keys)])
            drivers_kind = cursor.fetchone()[1]
    assert (text, kind) == ("{%s}" % ",".join(map(str, keys)), drivers_kind)


@pytest.mark.parametrize("only", [(), ("uuid", "state")], ids=["whole rows", "some fields"])
def test_services_read_in_numbers_are_the_records_django_makes(make_pool, only):
    """Services are made from their rows straight (tolvan.models.QuicklyLoaded): the same records
    as Django's own making, fields left unread deferred alike, and Django's own way while some
    receiver listens to their making."""
    pool = make_pool(services=[State.USABLE, State.ERROR, State.REMOVED])
    rows = UserService.objects.filter(deployed_service=pool).order_by("pk")
    rows = rows.only(*only) if only else rows
    quick = list(rows.all())
    with mock.patch.object(UserService, "from_db", classmethod(models.Model.from_db.__func__)):
        made_by_django = list(rows.all())
    for record, expected in zip(quick, made_by_django, strict=True):
        assert {**vars(record), "_state": None} == {**vars(expected), "_state": None}
        assert record.get_deferred_fields() == expected.get_deferred_fields()
        assert (record._state.adding, record._state.db) == (expected._state.adding, expected._state.db)
    assert [record.state for record in quick] == [State.USABLE, State.ERROR, State.REMOVED]
    assert quick[0].friendly_name == made_by_django[0].friendly_name  # read when asked for, if deferred
    made = []
    receiver = lambda sender, instance, **kwargs: made.append(instance.pk)  # noqa: E731
    signals.post_init.connect(receiver, sender=UserService)
    try:
        listened = list(rows.all())
    finally:
        signals.post_init.disconnect(receiver, sender=UserService)
    assert made == [record.pk for record in listened] == [record.pk for record in quick]
