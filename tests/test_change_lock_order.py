"""Changes of one domain's records take their locks in one order and so never deadlock.

On PostgreSQL, many clients at once name groups as members (creations of users, changes of meta
groups) beside the renaming and the deletion of those very groups; the database's own count of
deadlocks must not move.
"""

import time

import pytest
from django.db import connection, connections
from test_races import collection, item, no_database_text, race, released_together

from tolvan.models import Group, User

CLIENTS = 32
ROUNDS = 6


def deadlocks():
    """Deadlocks PostgreSQL has counted in this database, as its statistics show them now."""
    with connection.cursor() as cursor:
        cursor.execute("SELECT pg_stat_clear_snapshot()")
        cursor.execute("SELECT deadlocks FROM pg_stat_database WHERE datname = current_database()")
        return cursor.fetchone()[0]


def settled_deadlocks():
    # Each server process reports its counts when it ends: the clients' connections are closed by
    # then; give the last of them a moment to report.
    connections.close_all()
    time.sleep(1.5)
    return deadlocks()


@race
def test_naming_groups_beside_their_renaming_and_deletion_never_deadlocks(token, domain):
    before = settled_deadlocks()
    for round_ in range(ROUNDS):
        named = [Group.objects.create(name="n%d-%d" % (round_, n), manager=domain) for n in range(CLIENTS // 4)]
        metas = [
            Group.objects.create(name="meta%d-%d" % (round_, n), manager=domain, is_meta=True)
            for n in range(CLIENTS // 4)
        ]
        calls = []
        for n, group in enumerate(named):
            other = named[(n + 1) % len(named)]
            calls.append(
                ("post", collection(domain, "users"), {"name": "u%d-%d" % (round_, n), "groups": [group.uuid]})
            )
            calls.append(("put", item(domain, "groups", group), {"name": group.name + "-renamed", "type": "group"}))
            calls.append(
                (
                    "put",
                    item(domain, "groups", metas[n]),
                    {"name": metas[n].name, "type": "meta", "groups": [other.uuid]},
                )
            )
            calls.append(("delete", item(domain, "groups", other), None))
        answers = released_together(token, calls)
        no_database_text(answers)
        assert all(status in (201, 400) for status, _ in answers[0::4]), answers[0::4]
        assert all(status in (200, 404) for status, _ in answers[1::4]), answers[1::4]
        assert all(status in (200, 400) for status, _ in answers[2::4]), answers[2::4]
        assert all(status == 200 for status, _ in answers[3::4]), answers[3::4]
        # No member link outlives the group it names.
        assert not Group.objects.filter(pk__in=[group.pk for group in named]).exists()
        assert not User.groups.through.objects.filter(group__in=named).exists()
        assert not Group.groups.through.objects.filter(to_group__in=named).exists()
    assert settled_deadlocks() == before


@pytest.fixture
def token(make_user):
    from orbalt.models import AuthToken

    return AuthToken.issue(make_user(name="orderly", is_admin=True, is_superuser=True))
