"""A user's services, pools and log entries."""

import datetime

import pytest
from django.utils import timezone
from rest_framework import serializers

from orbalt.api.webui.serializers import AssignedUserServiceSerializer
from orbalt.models import UserPermission
from tolvan.core.ui.images import DEFAULT_THUMB_BASE64
from tolvan.core.util import log
from tolvan.core.util.State import State
from tolvan.models import UserService

P = UserPermission
S = State


def user_url(user, rest, upper=False):
    domain_uuid, user_uuid = user.manager.uuid, user.uuid
    if upper:
        domain_uuid, user_uuid = domain_uuid.upper(), user_uuid.upper()
    return "/api/webui/authenticatiors/%s/users/%s/%s/" % (domain_uuid, user_uuid, rest)


def assign(user, pool, state, **fields):
    return UserService.objects.create(user=user, deployed_service=pool, state=state, **fields)


# ---- services --------------------------------------------------------------------------------


def test_services_lists_only_usable_ones_with_their_pool(admin_client, make_user, make_pool):
    user = make_user("u")
    pool = make_pool("Office")
    usable = assign(user, pool, S.USABLE, friendly_name="desk-1", src_ip="10.0.0.5", src_hostname="pc5", in_use=True)
    for state in (S.PREPARING, S.ERROR, S.REMOVED, S.ACTIVE):
        assign(user, pool, state)
    assign(make_user("other"), pool, S.USABLE)
    response = admin_client.get(user_url(user, "services", upper=True))
    assert response.status_code == 200
    (entry,) = response.json()
    assert list(entry) == [
        "id",
        "friendly_name",
        "state",
        "src_ip",
        "src_hostname",
        "in_use",
        "creation_date",
        "pool",
        "pool_id",
    ]
    assert entry["id"] == usable.uuid and entry["friendly_name"] == "desk-1" and entry["in_use"] is True
    assert (entry["state"], entry["src_ip"], entry["src_hostname"]) == (S.USABLE, "10.0.0.5", "pc5")
    assert (entry["pool"], entry["pool_id"]) == ("Office", pool.uuid)


SHOWN_IN_ZONE = {
    "UTC": "2024-10-27T00:30:00.500000Z",
    "Europe/Moscow": "2024-10-27T03:30:00.500000+03:00",
    "Asia/Kolkata": "2024-10-27T06:00:00.500000+05:30",
}


@pytest.mark.parametrize("zones", [("UTC", "Europe/Moscow", "UTC"), ("Europe/Moscow", "UTC", "Asia/Kolkata")])
def test_services_are_shown_as_the_serializers_fields_show_them_in_each_answers_zone(
    admin_client, make_user, make_pool, zones
):
    user, pool = make_user("u"), make_pool("Office")
    moments = [
        datetime.datetime(2024, 10, 27, 0, 30, 0, 500000, tzinfo=datetime.UTC),
        datetime.datetime(1970, 1, 1, tzinfo=datetime.UTC),
        datetime.datetime(2024, 2, 29, 23, 59, 59, 999999, tzinfo=datetime.UTC),
    ]
    for index, moment in enumerate(moments):
        service = assign(user, pool, S.USABLE, friendly_name="desk %d" % index, in_use=index % 2 == 1)
        UserService.objects.filter(pk=service.pk).update(creation_date=moment)
    services = list(user.userServices.filter(state=S.USABLE).select_related("deployed_service"))
    for zone in zones:
        with timezone.override(zone):
            answer = admin_client.get(user_url(user, "services")).json()
            fields_walk = [
                serializers.Serializer.to_representation(AssignedUserServiceSerializer(), service)
                for service in services
            ]
        assert answer == [dict(shown, pool="Office", pool_id=pool.uuid) for shown in fields_walk], zone
        shown = {entry["friendly_name"]: entry["creation_date"] for entry in answer}
        assert shown["desk 0"] == SHOWN_IN_ZONE[zone]


def test_a_service_serializer_is_a_plain_serializer_beside_its_listing_plan(make_user, make_pool):
    service = assign(make_user("u"), make_pool("Office"), S.USABLE, friendly_name="desk")
    shown = AssignedUserServiceSerializer(service, context={"zone": "given"})
    assert shown.context == {"zone": "given"}
    assert shown.data == serializers.Serializer.to_representation(AssignedUserServiceSerializer(), service)
    given = AssignedUserServiceSerializer(data={"friendly_name": "x"})
    assert not given.is_valid() and "id" in given.errors


def test_services_of_a_user_without_usable_ones_are_empty(admin_client, make_user, make_pool):
    user = make_user("u")
    assign(user, make_pool(), S.PREPARING)
    assert admin_client.get(user_url(user, "services")).json() == []


# ---- pools -----------------------------------------------------------------------------------


@pytest.fixture
def pooled_user(make_user, make_group, make_pool, make_image):
    """A user in two groups; "shared" is assigned to both, "own" only to a meta group above them."""
    user = make_user("u")
    shared = make_pool("shared", image=make_image("c2hhcmVk"), services=[S.USABLE, S.PREPARING, S.REMOVED, S.ERROR])
    first_only = make_pool("solo", services=[S.ERROR] * 3 + [S.USABLE])
    first = make_group("a first", users=[user], pools=[shared, first_only])
    second = make_group("b second", users=[user], pools=[shared])
    make_group("c meta", is_meta=True, members=[first, second], pools=[make_pool("own")])
    return user, shared, first_only


def test_pools_are_listed_group_after_group_with_repeats(admin_client, pooled_user):
    user, shared, first_only = pooled_user
    response = admin_client.get(user_url(user, "pools", upper=True))
    assert response.status_code == 200
    assert response.json() == [
        {"id": shared.uuid, "name": "shared", "thumb": "c2hhcmVk", "user_services_count": 2, "state": "Ok"},
        {
            "id": first_only.uuid,
            "name": "solo",
            "thumb": DEFAULT_THUMB_BASE64,
            "user_services_count": 1,
            "state": "With errors",
        },
        {"id": shared.uuid, "name": "shared", "thumb": "c2hhcmVk", "user_services_count": 2, "state": "Ok"},
    ]


def test_pool_states_follow_the_active_language(admin_client, pooled_user):
    user, _, _ = pooled_user
    states = [entry["state"] for entry in admin_client.get(user_url(user, "pools"), HTTP_ACCEPT_LANGUAGE="ru").json()]
    assert states == ["В порядке", "С ошибками", "В порядке"]


def test_pools_of_a_user_without_groups_or_pools_are_empty(admin_client, make_user, make_group):
    loner = make_user("loner")
    member = make_user("member")
    make_group("empty", users=[member])
    assert admin_client.get(user_url(loner, "pools")).json() == []
    assert admin_client.get(user_url(member, "pools")).json() == []


# ---- logs ------------------------------------------------------------------------------------


def test_logs_list_the_users_entries_oldest_first(admin_client, make_user):
    user = make_user("u")
    log.doLog(user, log.INFO, "signed in", source="web")
    log.doLog(user, log.ERROR, "desktop failed")
    log.doLog(make_user("other"), log.INFO, "not this one")
    response = admin_client.get(user_url(user, "logs", upper=True))
    assert response.status_code == 200
    entries = response.json()
    assert [list(entry) for entry in entries] == [["date", "level", "source", "message"]] * 2
    assert [(e["level"], e["source"], e["message"]) for e in entries] == [
        (log.INFO, "web", "signed in"),
        (log.ERROR, "internal", "desktop failed"),
    ]
    assert admin_client.get(user_url(make_user("quiet"), "logs")).json() == []


def test_logs_of_an_unknown_user_answer_the_lookup_error_as_400(admin_client, domain, make_domain, make_user):
    foreign = make_user("u", manager=make_domain())
    for url in (
        "/api/webui/authenticatiors/%s/users/%s/logs/" % (domain.uuid, foreign.uuid),
        "/api/webui/authenticatiors/no-such-domain/users/%s/logs/" % foreign.uuid,
    ):
        response = admin_client.get(url)
        assert response.status_code == 400
        assert response.json() == "No User matches the given query."


@pytest.mark.parametrize("rest", ["services", "pools"])
def test_services_and_pools_of_an_unknown_user_are_404(admin_client, domain, make_domain, make_user, rest):
    foreign = make_user("u", manager=make_domain())
    response = admin_client.get("/api/webui/authenticatiors/%s/users/%s/%s/" % (domain.uuid, foreign.uuid, rest))
    assert response.status_code == 404


# ---- query budgets ---------------------------------------------------------------------------


@pytest.mark.parametrize("size", [1, 30])
def test_services_query_budget(admin_client, make_user, make_pool, django_assert_num_queries, size):
    user = make_user("u")
    for _ in range(size):
        assign(user, make_pool(), S.USABLE)
        assign(user, make_pool(), S.REMOVED)
    # sign-in, user, usable services with their pools
    with django_assert_num_queries(3):
        assert len(admin_client.get(user_url(user, "services")).json()) == size


@pytest.mark.parametrize("groups, pools_per_group", [(1, 1), (4, 5)])
def test_pools_query_budget(
    admin_client, make_user, make_group, make_pool, make_image, django_assert_num_queries, groups, pools_per_group
):
    user = make_user("u")
    for _ in range(groups):
        make_group(users=[user], pools=[make_pool(image=make_image()) for _ in range(pools_per_group)])
    pools = groups * pools_per_group
    # sign-in, user, groups, one pools query per group (with each pool's services in error), per pool its count
    with django_assert_num_queries(3 + groups + pools):
        assert len(admin_client.get(user_url(user, "pools")).json()) == pools


@pytest.mark.parametrize("size", [1, 50])
def test_logs_query_budget(admin_client, make_user, django_assert_num_queries, size):
    user = make_user("u")
    for index in range(size):
        log.doLog(user, log.INFO, "entry %d" % index)
    # sign-in, user, entries
    with django_assert_num_queries(3):
        assert len(admin_client.get(user_url(user, "logs")).json()) == size
