"""A record's relation counted record after record: one query each, Django's own SQL with the
record's key, and the same rows as Django's whatever is done with them besides."""

import pytest
from django.db import connection
from django.db.models import Q
from django.test.utils import CaptureQueriesContext

from tolvan.core.util.State import State
from tolvan.models import UserService

EXCLUDED = (State.REMOVED, State.ERROR)
SERVICES = [[], [State.USABLE], [State.USABLE, State.ERROR, State.PREPARING], [State.REMOVED, State.ACTIVE] * 3]


@pytest.fixture
def pools(make_pool):
    return [make_pool("pool %d" % index, services=states) for index, states in enumerate(SERVICES)]


def djangos(pool):
    """The pool's counted services as a query set that is no relation of a record."""
    return UserService.objects.filter(deployed_service=pool).exclude(state__in=EXCLUDED)


def sent(function):
    with CaptureQueriesContext(connection) as captured:
        value = function()
    return value, [query["sql"] for query in captured]


@pytest.mark.parametrize("conditions", [{"state__in": EXCLUDED}, {"state__in": list(EXCLUDED)}])
def test_each_count_is_one_query_of_djangos_sql_with_the_records_key(pools, conditions):
    for _ in range(2):  # kept from the first round, and again
        for pool in pools:
            counted, queries = sent(lambda pool=pool: pool.userServices.exclude(**conditions).count())
            expected, djangos_queries = sent(djangos(pool).count)
            assert counted == expected
            assert queries == djangos_queries and len(queries) == 1


@pytest.mark.parametrize(
    "use",
    [
        lambda rows: sorted(service.pk for service in rows),
        lambda rows: sorted(rows.values_list("pk", flat=True)),
        lambda rows: sorted(rows.filter(Q(state=State.USABLE) | Q(state=State.ACTIVE)).values_list("pk", flat=True)),
        lambda rows: list(rows.order_by("-pk").values_list("pk", flat=True)[:2]),
        lambda rows: (rows.exists(), len(rows), rows.filter(state=State.ACTIVE).count()),
        lambda rows: [service.deployed_service.name for service in rows],
    ],
)
def test_noted_conditions_read_the_rows_djangos_own_query_reads(pools, use):
    for pool in pools:
        shared = pool.userServices.all()
        noted, other = shared.exclude(state__in=EXCLUDED), shared.filter(state=State.USABLE)
        assert use(noted) == use(djangos(pool))
        # The rows the conditions were noted on, and their other branch, are left as they were.
        assert use(other) == use(UserService.objects.filter(deployed_service=pool, state=State.USABLE))
        assert shared.count() == UserService.objects.filter(deployed_service=pool).count()


def test_a_domains_users_are_counted_domain_after_domain(make_domain, make_user):
    domains = [make_domain() for _ in range(3)]
    for index, domain in enumerate(domains):
        for number in range(index * 2):
            make_user("user %d" % number, manager=domain)
    for domain in domains:
        counted, queries = sent(lambda domain=domain: domain.users.all().count())
        assert counted == domain.users.filter(pk__gt=0).count() and len(queries) == 1


def test_counts_sent_on_the_kept_cursor_follow_the_records_changes(pools, make_pool):
    # Not logged, the counts are sent on one cursor of the connection, kept from count to count.
    counted = [pool.userServices.exclude(state__in=EXCLUDED).count() for pool in pools]
    assert counted == [djangos(pool).count() for pool in pools] == [0, 1, 2, 3]
    UserService.objects.filter(deployed_service=pools[3], state=State.ACTIVE).update(state=State.ERROR)
    assert [pool.userServices.exclude(state__in=EXCLUDED).count() for pool in pools] == [0, 1, 2, 0]
