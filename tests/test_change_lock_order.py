"""Changes of one domain's records take their locks in one order and so never deadlock.

On PostgreSQL, many clients at once name groups as members (creations of users, changes of meta
groups) beside the renaming and the deletion of those very groups; the database's own count of
deadlocks must not move. A change takes its locks only once it is allowed, and the domain's row
last, for its stamp.
"""

import re
import time

import pytest
from django.conf import settings
from django.db import connection, connections
from django.test.utils import CaptureQueriesContext
from racing import no_database_text, race, released_together
from test_races import collection, item

from orbalt.models import UserPermission
from tolvan.models import Authenticator, Group, User

on_postgres = pytest.mark.skipif(
    "postgresql" not in settings.DATABASES["default"]["ENGINE"],
    reason="row locks show in the statements of PostgreSQL only",
)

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


@race
def test_changes_naming_each_others_groups_and_dropping_members_beside_deletions_never_deadlock(token, domain):
    """Meta groups named as each other's members, users leaving groups as those groups are deleted."""
    before = settled_deadlocks()
    for round_ in range(ROUNDS):
        pairs = [
            [Group.objects.create(name="p%d-%d-%d" % (round_, n, side), manager=domain) for side in (0, 1)]
            for n in range(CLIENTS // 4)
        ]
        calls = []
        for n, (first, second) in enumerate(pairs):
            user = User.objects.create(name="leaver%d-%d" % (round_, n), manager=domain)
            user.groups.set([first, second])
            calls.append(
                ("put", item(domain, "groups", first), {"name": first.name, "type": "meta", "groups": [second.uuid]})
            )
            calls.append(
                ("put", item(domain, "groups", second), {"name": second.name, "type": "meta", "groups": [first.uuid]})
            )
            calls.append(("put", item(domain, "users", user), {"name": user.name, "groups": []}))
            calls.append(("delete", item(domain, "groups", pairs[(n + 1) % len(pairs)][0]), None))
        answers = released_together(token, calls)
        no_database_text(answers)
        assert all(status in (200, 400, 404) for status, _ in answers), answers
        assert all(status == 200 for status, _ in answers[2::4] + answers[3::4]), answers
        # Of two groups naming each other, at most one became a meta group holding the other.
        for first, second in pairs:
            assert not (
                Group.groups.through.objects.filter(from_group=first, to_group=second).exists()
                and Group.groups.through.objects.filter(from_group=second, to_group=first).exists()
            )
    assert settled_deadlocks() == before


# ---- what a change locks, and when ----------------------------------------------------------

LOCKING = re.compile(r"\bFOR (UPDATE|NO KEY UPDATE|SHARE|KEY SHARE)\b")


TRANSACTION_CONTROL = ("SAVEPOINT", "RELEASE", "ROLLBACK")


def statements(captured):
    """The captured statements but those that open and end the change's transaction."""
    return [query["sql"] for query in captured.captured_queries if not query["sql"].startswith(TRANSACTION_CONTROL)]


def statement(sql):
    """A statement in short: its verb, its first table and its lock (`SELECT tolvan_user FOR UPDATE`)."""
    verb = sql.split(None, 1)[0]
    table = re.search(r'(?:FROM|INTO|UPDATE) "(\w+)"', sql)
    return (
        verb
        + (" " + table.group(1) if table else "")
        + (" " + LOCKING.search(sql).group(0) if LOCKING.search(sql) else "")
    )


@pytest.fixture
def operators(make_client, make_user, make_group, domain):
    """The operators and targets of the refusals below, by name."""
    return {
        "viewer": make_client(UserPermission.AUTHENTICATOR_VIEW),
        "user manager": make_client(UserPermission.AUTHENTICATOR_VIEW, UserPermission.AUTHENTICATOR_USER_MANAGE),
        "group": make_group("refused-on"),
        "superuser": make_user(name="boss", is_superuser=True, is_admin=True),
        "plain user": make_user(name="plain"),
    }


AUTHENTICATED = ["SELECT orbalt_authtoken", "SELECT tolvan_role"]
REFUSAL_RECORDED = ["INSERT orbalt_auditevent"]


@pytest.mark.parametrize(
    "who, method, kind, target, body, reads",
    [
        # the permission guard: nothing of the domain is read
        ("viewer", "delete", "groups", "group", None, []),
        ("viewer", "put", "groups", "group", {"name": "x", "type": "group"}, []),
        ("viewer", "post", "groups", None, {"name": "x", "type": "meta", "groups": ["u"]}, []),
        ("viewer", "delete", "users", "plain user", None, []),
        # the higher-rights checks: the target as read, without a lock
        ("user manager", "delete", "users", "superuser", None, ["SELECT tolvan_user"]),
        ("user manager", "put", "users", "superuser", {"name": "boss"}, ["SELECT tolvan_user"]),
        ("user manager", "delete", "users", "operator", None, ["SELECT tolvan_user", "SELECT tolvan_role"]),
        ("user manager", "post", "users", None, {"name": "new", "is_admin": True, "groups": ["u"]}, []),
        (
            "user manager",
            "put",
            "users",
            "plain user",
            {"name": "plain", "is_admin": True},
            ["SELECT tolvan_user", "SELECT tolvan_role"],
        ),
    ],
)
def test_a_refused_change_takes_no_lock_and_reads_only_what_its_refusal_needs(
    operators, domain, who, method, kind, target, body, reads
):
    client = operators[who]
    record = client.operator if target == "operator" else operators.get(target)
    url = item(domain, kind, record) if record is not None else collection(domain, kind)
    with CaptureQueriesContext(connection) as captured:
        response = getattr(client, method)(url, body, format="json")
    assert response.status_code == 403, response.content
    assert [statement(sql) for sql in statements(captured)] == AUTHENTICATED + reads + REFUSAL_RECORDED


@on_postgres
@pytest.mark.parametrize("kind", ["groups", "users"])
def test_a_change_locks_what_it_names_in_key_order_and_the_domains_row_last(
    admin_client, domain, make_group, make_user, kind
):
    members = [make_group("m%d" % n) for n in range(4)]
    record = make_group("changed", is_meta=True) if kind == "groups" else make_user(name="changed")
    body = {"name": "renamed", "groups": [member.uuid for member in reversed(members)]}
    if kind == "groups":
        body["type"] = "meta"
    with CaptureQueriesContext(connection) as captured:
        response = admin_client.put(item(domain, kind, record), body, format="json")
    assert response.status_code == 200, response.content
    sent = statements(captured)
    locking = [sql for sql in sent if LOCKING.search(sql)]
    # The record and its members, in the order of their uuids: the members before the record's
    # uuid in one statement, the record, the members after it in another.
    below = sorted(member.uuid for member in members if member.uuid < record.uuid)
    above = sorted(member.uuid for member in members if member.uuid > record.uuid)
    expected = (["FOR KEY SHARE"] if below else []) + ["FOR UPDATE"] + (["FOR KEY SHARE"] if above else [])
    assert [LOCKING.search(sql).group(0) for sql in locking] == expected
    assert not any("tolvan_authenticator" in sql.split("WHERE")[0] for sql in locking)
    # The domain's row: written by the last statement, for its stamp.
    assert sent[-1].startswith('UPDATE "tolvan_authenticator"')
    assert not any(sql.startswith('UPDATE "tolvan_authenticator"') for sql in sent[:-1])
    assert Authenticator.objects.get(pk=domain.pk).modified_by == admin_client.operator.name


@pytest.mark.parametrize("method, body", [("put", {"name": "plain", "comments": "changed"}), ("delete", None)])
def test_a_change_allowed_on_the_row_as_read_is_refused_when_the_locked_row_is_beyond_the_operators_rights(
    operators, domain, monkeypatch, method, body
):
    """A change committed between the first read and the lock made the target a superuser."""
    from orbalt.api.webui.views.common_viewset import ChildCommonViewSet

    target = operators["plain user"]
    lock_change = ChildCommonViewSet.lock_change

    def promoted_meanwhile(view, record=None):
        User.objects.filter(pk=target.pk).update(is_superuser=True)
        return lock_change(view, record)

    monkeypatch.setattr(ChildCommonViewSet, "lock_change", promoted_meanwhile)
    response = getattr(operators["user manager"], method)(item(domain, "users", target), body, format="json")
    assert response.status_code == 403, response.content
    assert response.json() == "Only an administrator user can edit/delete other administrator user"
    kept = User.objects.get(pk=target.pk)
    assert kept.comments == "" and not kept.is_superuser  # the refused change was rolled back
