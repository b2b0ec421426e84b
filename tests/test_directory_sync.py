"""A sync makes a directory domain follow its directory (a real slapd): people, groups, memberships, roles."""

import datetime
import threading

import pytest
from django.db import connection
from django.utils import timezone

from orbalt.directory.client import DirectoryUnavailable
from orbalt.directory.sync import SyncRunning, sync_domain
from orbalt.models import AuthToken
from tolvan.core.util.State import State
from tolvan.models import DirectorySource, Group, Role, User

pytestmark = pytest.mark.django_db(transaction=True)


def users_of(domain):
    return {user.name: (user.real_name, user.state) for user in User.objects.filter(manager=domain)}


def members_of(domain):
    return {
        group.name: sorted(group.users.values_list("name", flat=True))
        for group in Group.objects.filter(manager=domain, is_meta=False)
    }


def start(tree):
    tree.add_person("anna", "Anna Petrova")
    tree.add_person("boris", "Boris Ivanov")
    tree.add_person("clara", "Clara Smith")
    tree.add_group("sales", ["anna", "boris"])
    tree.add_group("staff", ["clara"])


def rename_anna(tree):
    tree.rename_person("anna", "Anna Sidorova")


def remove_boris(tree):
    tree.remove_person("boris")
    tree.set_members("sales", ["anna"])


def move_members(tree):
    tree.set_members("sales", ["anna", "clara"])
    tree.set_members("staff", [])


def add_people_and_group(tree):
    tree.add_person("dmitri", "Dmitri K")
    tree.add_group("support", ["dmitri", "anna"])


START_USERS = {"anna": ("Anna Petrova", "A"), "boris": ("Boris Ivanov", "A"), "clara": ("Clara Smith", "A")}
START_GROUPS = {"sales": ["anna", "boris"], "staff": ["clara"]}


@pytest.mark.parametrize(
    "change, users, groups, counts",
    [
        pytest.param(lambda tree: None, START_USERS, START_GROUPS, {}, id="nothing changed"),
        pytest.param(
            rename_anna,
            {**START_USERS, "anna": ("Anna Sidorova", "A")},
            START_GROUPS,
            {"users_changed": 1},
            id="real name changed",
        ),
        pytest.param(
            remove_boris,
            {**START_USERS, "boris": ("Boris Ivanov", "I")},
            {"sales": ["anna"], "staff": ["clara"]},
            {"users_retired": 1, "memberships_removed": 1},
            id="person gone",
        ),
        pytest.param(
            move_members,
            START_USERS,
            {"sales": ["anna", "clara"], "staff": []},
            {"memberships_added": 1, "memberships_removed": 2},
            id="memberships added and removed",
        ),
        pytest.param(
            add_people_and_group,
            {**START_USERS, "dmitri": ("Dmitri K", "A")},
            {**START_GROUPS, "support": ["anna", "dmitri"]},
            {"users_created": 1, "groups_created": 1, "memberships_added": 2},
            id="new person and group",
        ),
    ],
)
def test_a_second_sync_follows_the_directory_and_a_third_changes_nothing(
    directory_domain, change, users, groups, counts
):
    tree = directory_domain.tree
    start(tree)
    first = sync_domain(directory_domain)
    assert first["users_created"] == 3 and first["groups_created"] == 2 and first["memberships_added"] == 3
    assert users_of(directory_domain) == START_USERS and members_of(directory_domain) == START_GROUPS
    change(tree)
    second = sync_domain(directory_domain)
    assert {name: count for name, count in second.items() if count} == counts
    assert users_of(directory_domain) == users
    assert members_of(directory_domain) == groups
    assert not any(sync_domain(directory_domain).values())
    source = DirectorySource.objects.get(domain=directory_domain)
    assert source.last_sync is not None and source.last_sync_error == "" and source.sync_started is None


def test_a_retired_person_keeps_the_record_loses_sessions_and_comes_back_active(directory_domain):
    tree = directory_domain.tree
    tree.add_person("anna")
    sync_domain(directory_domain)
    anna = User.objects.get(manager=directory_domain, name="anna")
    AuthToken.issue(anna)
    tree.remove_person("anna")
    sync_domain(directory_domain)
    anna.refresh_from_db()
    assert anna.state == State.INACTIVE and not AuthToken.objects.filter(user=anna).exists()
    tree.add_person("anna")
    assert sync_domain(directory_domain)["users_changed"] == 1
    anna.refresh_from_db()
    assert anna.state == State.ACTIVE


def test_a_blocked_user_stays_blocked_and_meta_groups_stay_the_brokers(directory_domain):
    tree = directory_domain.tree
    tree.add_person("anna")
    tree.add_group("sales", ["anna"])
    sync_domain(directory_domain)
    User.objects.filter(name="anna").update(state=State.BLOCKED)
    sales = Group.objects.get(manager=directory_domain, name="sales")
    meta = Group.objects.create(manager=directory_domain, name="everyone", is_meta=True)
    meta.groups.set([sales])
    assert not any(sync_domain(directory_domain).values())
    assert User.objects.get(name="anna").state == State.BLOCKED
    assert list(meta.groups.all()) == [sales]


def test_a_group_gone_from_the_directory_is_kept_without_members(directory_domain):
    tree = directory_domain.tree
    tree.add_person("anna")
    tree.add_group("sales", ["anna"])
    sync_domain(directory_domain)
    tree.admin.delete(tree.group_dn("sales"))
    counts = sync_domain(directory_domain)
    assert counts["groups_retired"] == 1 and counts["memberships_removed"] == 1
    assert members_of(directory_domain) == {"sales": []}


def test_nested_groups_give_their_members_to_the_groups_above(directory_domain):
    tree = directory_domain.tree
    for uid in ("anna", "boris"):
        tree.add_person(uid)
    tree.add_group("team", ["anna"])
    tree.add_group("department", ["boris"], groups=["team"])
    DirectorySource.objects.filter(domain=directory_domain).update(nested_groups=True)
    sync_domain(directory_domain)
    assert members_of(directory_domain) == {"team": ["anna"], "department": ["anna", "boris"]}


def test_membership_read_from_member_of(directory_domain):
    """The memberof overlay of slapd gives people their `memberOf`, as Active Directory does."""
    tree = directory_domain.tree
    for uid in ("anna", "boris"):
        tree.add_person(uid)
    tree.add_group("sales", ["anna", "boris"])
    tree.add_group("staff", ["boris"])
    DirectorySource.objects.filter(domain=directory_domain).update(membership=DirectorySource.MEMBER_OF)
    sync_domain(directory_domain)
    assert members_of(directory_domain) == {"sales": ["anna", "boris"], "staff": ["boris"]}


def test_roles_follow_the_mapped_groups(directory_domain):
    tree = directory_domain.tree
    for uid in ("anna", "boris"):
        tree.add_person(uid)
    tree.add_group("helpdesk", ["anna"])
    role = Role.objects.create(name="Help desk", permissions=["authenticator_view"])
    DirectorySource.objects.filter(domain=directory_domain).update(role_map={"helpdesk": "Help desk", "x": "none"})
    counts = sync_domain(directory_domain)
    assert counts["roles_added"] == 1
    assert list(role.users.values_list("name", flat=True)) == ["anna"]
    assert "role none mapped from group x does not exist" in DirectorySource.objects.get().last_sync_error
    tree.set_members("helpdesk", ["boris"])
    counts = sync_domain(directory_domain)
    assert (counts["roles_added"], counts["roles_removed"]) == (1, 1)
    assert list(role.users.values_list("name", flat=True)) == ["boris"]


def test_more_people_than_the_servers_size_limit_are_read_page_by_page(directory_domain):
    """The test server answers at most 1 000 entries to one search; a paged search reads them all."""
    tree = directory_domain.tree
    for number in range(1_200):
        tree.add_person("p%04d" % number)
    assert sync_domain(directory_domain)["users_created"] == 1_200


def test_two_syncs_at_once_one_is_refused_and_the_domain_stays_whole(directory_domain):
    tree = directory_domain.tree
    for number in range(300):
        tree.add_person("p%03d" % number)
    tree.add_group("all", ["p%03d" % number for number in range(300)])
    outcomes = []
    barrier = threading.Barrier(2)

    def run():
        barrier.wait()
        try:
            outcomes.append(sync_domain(directory_domain))
        except SyncRunning:
            outcomes.append("running")
        finally:
            connection.close()  # each thread's own connection

    threads = [threading.Thread(target=run) for _ in range(2)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert "running" in outcomes
    assert User.objects.filter(manager=directory_domain).count() == 300
    assert members_of(directory_domain)["all"] == sorted("p%03d" % number for number in range(300))
    assert not any(sync_domain(directory_domain).values())


def test_a_directory_down_is_an_error_recorded_and_changes_nothing(directory_domain):
    directory_domain.tree.add_person("anna")
    sync_domain(directory_domain)
    DirectorySource.objects.filter(domain=directory_domain).update(uri="ldap://127.0.0.1:1")
    with pytest.raises(DirectoryUnavailable, match="cannot be reached"):
        sync_domain(directory_domain)
    source = DirectorySource.objects.get(domain=directory_domain)
    assert "cannot be reached" in source.last_sync_error and source.sync_started is None
    assert users_of(directory_domain) == {"anna": ("anna", "A")}


@pytest.mark.parametrize(
    "held_for, runs", [(datetime.timedelta(minutes=5), False), (datetime.timedelta(hours=2), True)]
)
def test_a_held_lease_refuses_a_sync_until_it_is_stale(directory_domain, held_for, runs):
    directory_domain.tree.add_person("anna")
    DirectorySource.objects.filter(domain=directory_domain).update(sync_started=timezone.now() - held_for)
    if runs:
        assert sync_domain(directory_domain)["users_created"] == 1
    else:
        with pytest.raises(SyncRunning):
            sync_domain(directory_domain)
        assert not User.objects.filter(manager=directory_domain).exists()
