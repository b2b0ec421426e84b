"""A group's users and pools, and the lazy group walks behind them."""

import datetime

import pytest
from django.db import connection
from django.db.models import Count
from django.test.utils import CaptureQueriesContext

from orbalt.api.webui.views.pellam import get_groups_from_meta, get_pools_for_groups
from orbalt.models import AuditEvent, UserPermission
from tolvan.core.ui.images import DEFAULT_THUMB_BASE64
from tolvan.core.util.State import State
from tolvan.models import DeployedService, Group, Image, User, UserService

P = UserPermission
S = State


def group_url(group, rest, domain_uuid=None):
    return "/api/webui/authenticatiors/%s/groups/%s/%s/" % (domain_uuid or group.manager.uuid, group.uuid, rest)


def user_names(response):
    assert response.status_code == 200
    return sorted(entry["name"] for entry in response.json())


@pytest.fixture
def people(make_user):
    return {name: make_user(name) for name in ("u1", "u2", "u3", "u4")}


# ---- members --------------------------------------------------------------------------------


def test_member_entries_of_a_plain_group(admin_client, domain, make_user, make_group):
    seen = datetime.datetime(2024, 5, 17, 12, 0, 0, 900000, tzinfo=datetime.UTC)
    ann = make_user("ann", real_name="Ann Lee", state=S.BLOCKED, last_access=seen)
    bob = make_user("bob")
    group = make_group("g", users=[bob, ann])
    response = admin_client.get(group_url(group, "users", domain.uuid.upper()).replace(group.uuid, group.uuid.upper()))
    assert response.status_code == 200
    assert response.json() == [
        {"id": ann.uuid, "name": "ann", "real_name": "Ann Lee", "state": S.BLOCKED, "last_access": 1715947200},
        {"id": bob.uuid, "name": "bob", "real_name": "", "state": S.ACTIVE, "last_access": 0},
    ]


@pytest.mark.parametrize(
    "meta_if_any, members, expected",
    [
        (True, [["u1", "u2"], ["u2", "u3"]], ["u1", "u2", "u3"]),
        (False, [["u1", "u2"], ["u2", "u3"]], ["u2"]),
        (False, [["u1", "u2", "u3"], ["u2", "u3"], ["u3", "u4"]], ["u3"]),
        (True, [["u1"], [], ["u4"]], ["u1", "u4"]),
        (False, [["u1", "u2"]], ["u1", "u2"]),
        (True, [["u1", "u2"]], ["u1", "u2"]),
        (False, [["u1"], ["u2"], ["u1", "u2"]], []),
        (False, [], []),
        (True, [], []),
    ],
)
def test_meta_group_users_are_the_union_or_intersection_of_its_members(
    admin_client, people, make_group, meta_if_any, members, expected
):
    groups = [make_group(users=[people[name] for name in names]) for names in members]
    meta = make_group("meta", is_meta=True, meta_if_any=meta_if_any, members=groups)
    assert user_names(admin_client.get(group_url(meta, "users"))) == expected


def test_a_member_meta_group_counts_only_its_own_users(admin_client, people, make_group):
    inner = make_group("inner", is_meta=True, users=[people["u1"]], members=[make_group(users=[people["u2"]])])
    outer = make_group("outer", is_meta=True, meta_if_any=True, members=[inner, make_group(users=[people["u3"]])])
    assert user_names(admin_client.get(group_url(outer, "users"))) == ["u1", "u3"]


def test_members_of_an_unknown_or_foreign_group_are_404(admin_client, domain, make_domain, make_group):
    foreign = make_group("foreign", manager=make_domain())
    assert admin_client.get(group_url(foreign, "users", domain.uuid)).status_code == 404
    assert admin_client.get(group_url(foreign, "pools", domain.uuid)).status_code == 404
    missing = Group(uuid="00000000-0000-0000-0000-000000000000", manager=domain)
    assert admin_client.get(group_url(missing, "users")).status_code == 404
    assert admin_client.get(group_url(missing, "pools")).status_code == 404


def test_members_and_pools_are_listed_without_an_audit_event(make_client, make_group):
    group = make_group("g")
    viewer = make_client(P.AUTHENTICATOR_VIEW)
    assert viewer.get(group_url(group, "users")).json() == []
    assert viewer.get(group_url(group, "pools")).json() == []
    assert not AuditEvent.objects.exclude(action=AuditEvent.REFUSED_ACTION).exists()


@pytest.mark.parametrize("size", [2, 30])
def test_plain_group_members_query_budget(admin_client, make_user, make_group, django_assert_num_queries, size):
    group = make_group(users=[make_user() for _ in range(size)])
    # sign-in, group, its users
    with django_assert_num_queries(3):
        assert len(admin_client.get(group_url(group, "users")).json()) == size


@pytest.mark.parametrize("size", [2, 8])
def test_meta_group_members_query_budget(admin_client, people, make_group, django_assert_num_queries, size):
    union = make_group(is_meta=True, meta_if_any=True, members=[make_group(users=[people["u1"]]) for _ in range(size)])
    # sign-in, group, member groups, the users of each member group
    with django_assert_num_queries(3 + size):
        assert user_names(admin_client.get(group_url(union, "users"))) == ["u1"]
    # no two member groups share a user, so whichever two the walk reads first leave it nothing
    disjoint = [make_group(users=[people["u1"]]), make_group(users=[people["u2"]])]
    disjoint += [make_group() for _ in range(size)]
    intersection = make_group(is_meta=True, meta_if_any=False, members=disjoint)
    # the walk ends once the first two member groups share no user
    with django_assert_num_queries(5):
        assert user_names(admin_client.get(group_url(intersection, "users"))) == []


# ---- pools ----------------------------------------------------------------------------------


def test_pool_entries(admin_client, make_group, make_pool, make_image):
    image = make_image("aW1hZ2U=")
    counted = make_pool("a counted", image=image, services=[S.USABLE, S.PREPARING, S.ACTIVE, S.REMOVED, S.ERROR])
    restrained = make_pool("b restrained", services=[S.ERROR, S.ERROR, S.ERROR, S.REMOVED])
    group = make_group("g", pools=[restrained, counted])
    assert admin_client.get(group_url(group, "pools")).json() == [
        {"id": counted.uuid, "name": "a counted", "thumb": "aW1hZ2U=", "user_services_count": 3, "state": "Ok"},
        {
            "id": restrained.uuid,
            "name": "b restrained",
            "thumb": DEFAULT_THUMB_BASE64,
            "user_services_count": 0,
            "state": "With errors",
        },
    ]


def test_pool_states_follow_the_language(admin_client, make_group, make_pool):
    group = make_group("g", pools=[make_pool("a"), make_pool("b", services=[S.ERROR] * 3)])
    response = admin_client.get(group_url(group, "pools"), HTTP_ACCEPT_LANGUAGE="ru")
    assert [entry["state"] for entry in response.json()] == ["В порядке", "С ошибками"]


def test_a_meta_groups_pools_are_its_own_only(admin_client, make_group, make_pool):
    own = make_pool("own")
    member = make_group("member", pools=[make_pool("members only")])
    meta = make_group("meta", is_meta=True, members=[member], pools=[own])
    assert [entry["id"] for entry in admin_client.get(group_url(meta, "pools")).json()] == [own.uuid]


@pytest.mark.parametrize("size", [1, 6])
def test_pools_query_budget(admin_client, make_group, make_pool, make_image, django_assert_num_queries, size):
    group = make_group(pools=[make_pool(image=make_image(), services=[S.USABLE, S.ERROR]) for _ in range(size)])
    # sign-in, group, its pools with their images and services in error, then per pool the count
    with django_assert_num_queries(3 + size):
        assert len(admin_client.get(group_url(group, "pools")).json()) == size


def counted_by_django(pools):
    """The count query that Django sends for each pool's counted services, in the pools' order."""
    queries = []
    for pool in pools:
        with CaptureQueriesContext(connection) as captured:
            pool.userServices.exclude(state__in=(S.REMOVED, S.ERROR)).count()
        queries += [query["sql"] for query in captured]
    return queries


def pool_counts_sent(client, url):
    """The answer of a pool listing and the count queries it sent, in their order."""
    with CaptureQueriesContext(connection) as captured:
        answer = client.get(url)
    assert answer.status_code == 200
    return answer.json(), [query["sql"] for query in captured if "__count" in query["sql"]]


@pytest.mark.parametrize("route", ["group", "user"])
def test_each_pools_count_is_djangos_own_query_sent_while_its_entry_is_built(
    admin_client, make_user, make_group, make_pool, route
):
    services = [[], [S.USABLE], [S.USABLE, S.ERROR, S.PREPARING], [S.REMOVED, S.ACTIVE, S.ACTIVE, S.USABLE]]
    pools = [make_pool("pool %d" % index, services=states) for index, states in enumerate(services)]
    user = make_user("member")
    if route == "group":
        url, listed = group_url(make_group("g", pools=pools), "pools"), pools
    else:
        # A pool of two groups is counted once for each.
        make_group("a", users=[user], pools=pools[:3])
        make_group("b", users=[user], pools=pools[2:])
        url = "/api/webui/authenticatiors/%s/users/%s/pools/" % (user.manager.uuid, user.uuid)
        listed = pools[:3] + pools[2:]
    entries, sent = pool_counts_sent(admin_client, url)
    assert [(entry["id"], entry["user_services_count"]) for entry in entries] == [
        (pool.uuid, pool.userServices.exclude(state__in=(S.REMOVED, S.ERROR)).count()) for pool in listed
    ]
    assert sent == counted_by_django(listed)


def test_services_in_error_are_counted_for_each_pool_however_the_pools_are_queried(make_group, make_pool):
    make_pool("a", services=[S.ERROR, S.ERROR, S.ERROR, S.USABLE])
    make_pool("b", services=[S.ERROR, S.REMOVED])
    make_pool("c")
    counted = {"a": 3, "b": 1, "c": 0}
    assert {pool.name: pool.services_in_error for pool in DeployedService.objects.all()} == counted
    # Inside another query the pools' table goes by another name; the count follows it.
    in_error = DeployedService.objects.filter(services_in_error__gte=1).values("pk")
    assert sorted(DeployedService.objects.filter(pk__in=in_error).values_list("name", flat=True)) == ["a", "b"]
    group = make_group("g", pools=DeployedService.objects.filter(name__in=["a", "c"]))
    assert {pool.name: pool.services_in_error for pool in group.deployedServices.all()} == {"a": 3, "c": 0}
    assert list(Group.objects.filter(deployedServices__in=in_error).values_list("name", flat=True)) == ["g"]
    # Grouped rows: the count goes with each pool's own row.
    grouped = DeployedService.objects.annotate(groups_count=Count("assignedGroups"))
    assert {pool.name: (pool.services_in_error, pool.groups_count) for pool in grouped} == {
        "a": (3, 1),
        "b": (1, 0),
        "c": (0, 1),
    }


def test_restraint_of_pools_read_any_way(make_group, make_pool, django_assert_num_queries, settings):
    settings.BROKER_RESTRAINT_ERRORS = 2
    restrained, almost = make_pool("a", services=[S.ERROR, S.ERROR]), make_pool("b", services=[S.ERROR, S.USABLE])
    group = make_group(pools=[restrained, almost])
    pools = list(group.deployedServices.all())
    with django_assert_num_queries(0):
        assert [pool.isRestrained() for pool in pools] == [True, False]
    # A pool reached through a service was read without its count: it asks for it.
    reached = [service.deployed_service for service in UserService.objects.select_related("deployed_service")]
    with django_assert_num_queries(4):
        assert sorted(pool.isRestrained() for pool in reached) == [False, False, True, True]
    UserService.objects.create(deployed_service=almost, state=S.ERROR)
    assert DeployedService.objects.get(pk=almost.pk).isRestrained()
    assert [pool.isRestrained() for pool in DeployedService.getRestraineds()] == [True, True]


def test_records_read_with_fields_left_unread_read_them_when_asked(
    make_group, make_pool, make_image, django_assert_num_queries
):
    image = make_image("dGh1bWI=")
    Image.objects.filter(pk=image.pk).update(data=b"\x89PNG")
    pool = make_pool("p", image=image, services=[S.USABLE])
    (listed,) = make_group("g", pools=[pool]).deployedServices.all()
    read = [listed.image, *UserService.objects.only("uuid", "deployed_service")]
    assert [record.get_deferred_fields() for record in read] == [
        {"data"},
        {"friendly_name", "state", "src_ip", "src_hostname", "in_use", "creation_date", "user_id"},
    ]
    with django_assert_num_queries(0):
        assert (read[0].thumb64, read[0].pk, read[1].deployed_service_id) == ("dGh1bWI=", image.pk, pool.pk)
    with django_assert_num_queries(2):
        assert (read[0].data, read[1].state) == (b"\x89PNG", S.USABLE)
    assert not read[0]._state.adding and read[0]._state.db == "default"


# ---- the walks ------------------------------------------------------------------------------


def test_groups_from_meta_opens_meta_groups_one_level_deep(make_group):
    inner = make_group("inner", is_meta=True, members=[make_group("deep")])
    a, b = make_group("a"), make_group("b")
    meta = make_group("meta", is_meta=True, members=[inner, b, a])
    empty = make_group("empty", is_meta=True)
    plain = make_group("plain")
    walked = get_groups_from_meta([plain, empty, meta, plain])
    assert [group.name for group in walked] == ["plain", "a", "b", "inner", "plain"]
    assert list(get_groups_from_meta([])) == []
    assert [group.name for group in get_groups_from_meta(Group.objects.filter(name="meta"))] == ["a", "b", "inner"]


def test_pools_for_groups_keeps_repeats(make_group, make_pool):
    shared, own = make_pool("shared"), make_pool("own")
    first = make_group("first", pools=[shared, own])
    second = make_group("second", pools=[shared])
    bare = make_group("bare")
    walked = get_pools_for_groups([first, bare, second])
    assert [pool.name for pool in walked] == ["own", "shared", "shared"]


def test_walks_are_lazy_and_may_stop_early(make_group, make_pool, django_assert_num_queries):
    metas = [make_group(is_meta=True, members=[make_group(), make_group()]) for _ in range(3)]
    with_pools = [make_group(pools=[make_pool(), make_pool()]) for _ in range(3)]
    with django_assert_num_queries(0):
        members = get_groups_from_meta(metas)
        pools = get_pools_for_groups(with_pools)
        unread = get_groups_from_meta(Group.objects.filter(is_meta=True))
    with django_assert_num_queries(1):
        next(members)
        next(members)
    with django_assert_num_queries(1):
        next(members)
    with django_assert_num_queries(1):
        next(pools)
        next(pools)
    with django_assert_num_queries(0):
        del members, pools
    # a query set given to the walk is read only when the first element is taken
    with django_assert_num_queries(2):
        next(unread)


def test_walks_pass_errors_of_the_given_groups_on(db):
    with pytest.raises(TypeError):
        next(get_groups_from_meta(42))
    with pytest.raises(AttributeError):
        next(get_pools_for_groups([User()]))
