"""Operators' scopes: setting them, whom a scoped operator may change, and what a scope bounds (the
domain listing, the dashboard, the audit trail and who-am-I). The routes under a domain outside the
scope are in the permission matrix."""

import csv
import io
import os

import pytest
from django.core.management import call_command
from django.core.management.base import CommandError

from orbalt.models import AuditEvent, OperatorScope, UserPermission
from orbalt.scope import scope_of
from tolvan import counts
from tolvan.core.util.State import State
from tolvan.models import Authenticator, Group, User

P = UserPermission
ALL = tuple(P)
DOMAINS = "/api/webui/authenticatiors/"


def users_url(domain, user=None, tail=""):
    return DOMAINS + "%s/users/%s" % (domain.uuid, (user.uuid + "/" + tail) if user else "")


def scope_url(user):
    return users_url(user.manager, user, "scope/")


def give_scope(user, *domains):
    OperatorScope.objects.create(user=user).domains.set(domains)
    return user


class Branches:
    """Three branches A, B, C with a user and a group each, and operators in a domain of their own."""

    def __init__(self, make_domain, make_user, make_group, make_client):
        self.make_client = make_client
        self.make_user = make_user
        self.a, self.b, self.c = (make_domain(name) for name in ("Branch A", "Branch B", "Branch C"))
        self.operators = make_domain("Operators")
        self.people = {domain: make_user("person", manager=domain) for domain in (self.a, self.b, self.c)}
        for domain in (self.a, self.b, self.c):
            make_group("staff", manager=domain, users=[self.people[domain]])

    def operator(self, *domains, codes=ALL, superuser=False, **fields):
        """A client of a new operator administering `domains` (none: every domain)."""
        fields.setdefault("manager", self.operators)
        client = self.make_client(*codes, superuser=superuser, **fields)
        if domains:
            give_scope(client.operator, *domains)
        return client

    def target(self, *domains, manager=None, **fields):
        """A new operator of domain A (by default) without rights, administering `domains`."""
        user = self.make_user(manager=manager or self.a, is_admin=True, **fields)
        return give_scope(user, *domains) if domains else user


@pytest.fixture
def branches(make_domain, make_user, make_group, make_client):
    return Branches(make_domain, make_user, make_group, make_client)


def uuids(*domains):
    return sorted(domain.uuid for domain in domains)


# ---- reading and setting a scope --------------------------------------------------------------


def test_a_scope_is_set_read_audited_and_lifted(branches):
    client = branches.operator()
    target = branches.target()
    assert client.get(scope_url(target)).json() == {
        "domains": [],
        "names": [],
        "all_domains": True,
        "other_domains": 0,
        "can_change": True,
    }

    answer = client.put(scope_url(target), {"domains": [branches.b.uuid, branches.a.uuid.upper()]}, format="json")
    assert answer.status_code == 200, answer.content
    # By the domains' names.
    assert answer.json() == {
        "domains": [branches.a.uuid, branches.b.uuid],
        "names": ["Branch A", "Branch B"],
        "all_domains": False,
        "other_domains": 0,
        "can_change": True,
    }
    assert client.get(scope_url(target)).json() == answer.json()
    assert scope_of(User.objects.get(pk=target.pk)) == {branches.a.uuid, branches.b.uuid}
    event = AuditEvent.objects.get(action="update", object_type="scope")
    assert (event.operator, event.object_id, event.object_name, event.domain) == (
        client.operator.name,
        target.uuid,
        target.name,
        branches.a.uuid,
    )
    target.refresh_from_db()
    assert target.modified_by == client.operator.name

    lifted = client.put(scope_url(target), {"domains": []}, format="json")
    assert lifted.json()["all_domains"] is True
    assert not OperatorScope.objects.filter(user=target).exists()


@pytest.mark.parametrize(
    "body, message",
    [
        ({"domains": ["0badc0de-0000-4000-8000-000000000000"]}, "There is no domain with the uuid"),
        ({"domains": "not a list"}, "Expected a list"),
        ({}, "This field is required"),
        ({"domains": [None]}, "Each element must be a text"),
    ],
)
def test_a_scope_that_names_no_domains_is_400_and_changes_nothing(branches, body, message):
    client = branches.operator()
    target = branches.target(branches.a)
    answer = client.put(scope_url(target), body, format="json")
    assert answer.status_code == 400
    assert message in str(answer.json())
    assert scope_of(User.objects.get(pk=target.pk)) == {branches.a.uuid}
    assert not AuditEvent.objects.filter(object_type="scope").exists()


@pytest.mark.parametrize(
    "operator_scope, codes, target_scope, given, status, message",
    [
        # The rights it takes: user management and the roles right.
        ("", (P.AUTHENTICATOR_VIEW, P.AUTHENTICATOR_USER_MANAGE), "", "a", 403, "permission"),
        ("", (P.AUTHENTICATOR_VIEW, P.USER_ROLES_MANAGE), "", "a", 403, "permission"),
        # A scoped operator gives some of its own domains, never another (unknown to it), never none.
        ("ab", ALL, "a", "b", 200, None),
        ("ab", ALL, "a", "ab", 200, None),
        ("a", ALL, "a", "ab", 400, "There is no domain with the uuid"),
        ("a", ALL, "a", "", 403, "administer only some domains"),
        # It changes no scope wider than its own: every domain, or one with another domain.
        ("a", ALL, "", "a", 403, "domains that you do not administer"),
        ("a", ALL, "ab", "a", 403, "domains that you do not administer"),
        # A superuser is bound by its scope too.
        ("a", (), "ab", "a", 403, "domains that you do not administer"),
        ("a", (), "a", "", 403, "administer only some domains"),
    ],
)
def test_who_may_give_which_scope(branches, operator_scope, codes, target_scope, given, status, message):
    def domains(letters):
        return [getattr(branches, letter) for letter in letters]

    client = branches.operator(*domains(operator_scope), codes=codes, superuser=not codes)
    target = branches.target(*domains(target_scope))
    before = scope_of(User.objects.get(pk=target.pk))
    readable = client.get(scope_url(target)).json()
    # Whether it may set the user's scope at all, as the user's page is told.
    assert readable["can_change"] is (status != 403 or "administer only some" in message)

    answer = client.put(scope_url(target), {"domains": uuids(*domains(given))}, format="json")
    assert answer.status_code == status, answer.content
    after = scope_of(User.objects.get(pk=target.pk))
    if status == 200:
        assert after == set(uuids(*domains(given)))
    else:
        assert message in str(answer.json()) and after == before


def test_an_operator_narrows_its_own_scope_and_cannot_widen_it_again(branches):
    client = branches.operator(branches.a, branches.b, manager=branches.a)
    me = client.operator
    assert client.put(scope_url(me), {"domains": [branches.a.uuid]}, format="json").status_code == 200
    # The narrowed scope holds at once: B is now unknown to it, and so are its routes.
    widened = client.put(scope_url(me), {"domains": uuids(branches.a, branches.b)}, format="json")
    assert widened.status_code == 400
    assert client.get(users_url(branches.b)).status_code == 404
    assert scope_of(User.objects.get(pk=me.pk)) == {branches.a.uuid}


def test_a_scoped_reader_sees_only_its_own_domains_of_a_wider_scope(branches):
    reader = branches.operator(branches.a, codes=(P.AUTHENTICATOR_VIEW,))
    target = branches.target(branches.a, branches.b, branches.c)
    assert reader.get(scope_url(target)).json() == {
        "domains": [branches.a.uuid],
        "names": ["Branch A"],
        "all_domains": False,
        "other_domains": 2,
        "can_change": False,
    }


# ---- the higher-rights rule gains the scope ------------------------------------------------------


def change_routes(target):
    """Every change of another operator: (method, url, body)."""
    user = users_url(target.manager, target)
    return {
        "change": ("put", user, {"name": target.name, "real_name": "changed"}),
        "block": ("put", user, {"name": target.name, "state": State.BLOCKED}),
        "reset password": ("put", user, {"name": target.name, "password": "a new long password 1987"}),
        "end sessions": ("delete", user + "sessions/", None),
        "remove second factor": ("delete", user + "otp/", None),
        "set scope": ("put", user + "scope/", {"domains": [target.manager.uuid]}),
        "delete": ("delete", user, None),
    }


@pytest.mark.parametrize("change", list(change_routes(User(uuid="u", manager=Authenticator(uuid="d")))))
@pytest.mark.parametrize(
    "target_scope, allowed",
    [("", False), ("ab", False), ("a", True), (None, True)],
    ids=["unscoped operator", "wider operator", "operator within", "plain user"],
)
def test_a_scoped_operator_changes_only_operators_within_its_scope(branches, change, target_scope, allowed):
    client = branches.operator(branches.a)
    if target_scope is None:
        target = branches.people[branches.a]
    else:
        target = branches.target(*(getattr(branches, letter) for letter in target_scope))
    method, url, body = change_routes(target)[change]
    before = User.objects.filter(pk=target.pk).values_list("real_name", "state", "password").first()
    answer = getattr(client, method)(url, body, format="json")
    if allowed:
        assert answer.status_code < 300, answer.content
    else:
        assert answer.status_code == 403
        assert "domains that you do not administer" in str(answer.json())
        assert User.objects.filter(pk=target.pk).values_list("real_name", "state", "password").first() == before


def test_an_operator_made_by_a_scoped_superuser_stays_within_its_scope(branches):
    client = branches.operator(branches.a, codes=(), superuser=True)
    made = client.post(users_url(branches.a), {"name": "new admin", "is_admin": True}, format="json")
    assert made.status_code == 201, made.content
    assert scope_of(User.objects.get(uuid=made.json()["id"])) == {branches.a.uuid}
    person = branches.people[branches.a]
    changed = client.put(users_url(branches.a, person), {"name": person.name, "is_admin": True}, format="json")
    assert changed.status_code == 200
    assert scope_of(User.objects.get(pk=person.pk)) == {branches.a.uuid}
    # An unscoped superuser's new operator administers every domain, as before.
    unscoped = branches.operator(codes=(), superuser=True)
    other = unscoped.post(users_url(branches.b), {"name": "other admin", "is_admin": True}, format="json")
    assert not OperatorScope.objects.filter(user__uuid=other.json()["id"]).exists()


# ---- what a scope bounds ------------------------------------------------------------------------


def test_the_domain_listing_holds_the_scope_only(branches):
    client = branches.operator(branches.c, branches.a)
    names = [entry["name"] for entry in client.get(DOMAINS).json()["results"]]
    assert names == ["Branch A", "Branch C"]
    assert client.get(DOMAINS + "?search=branch b").json()["count"] == 0
    assert client.get(DOMAINS + branches.a.uuid + "/").json()["users_count"] == 1


def test_deleting_its_domains_leaves_an_operator_with_none_rather_than_all(branches):
    client = branches.operator(branches.b)
    branches.b.delete()
    assert client.get(DOMAINS).json()["count"] == 0
    assert client.get(users_url(branches.a)).status_code == 404
    assert client.get("/api/auth/me").json()["scope"] == {"domains": [], "all_domains": False}


def dashboard_counts(client):
    document = client.get("/api/webui/dashboard/").json()
    cards = {card["icon"]: card for card in document["aggregate_card"]}
    domains = cards.pop("fa fa-shield")
    chart = document["charts"][0]
    return {
        "domains": (domains["count"], [(note["name"], note["count"]) for note in domains["notifications"]]),
        "chart": (chart["count"], chart["chart"]["count"], [(p["label"], p["value"]) for p in chart["chart"]["data"]]),
        "others": cards,
    }


@pytest.mark.parametrize(
    "scope, domains_card, chart",
    [
        (
            "",
            (5, [("users", 5), ("groups", 3)]),
            (5, 5, [("Branch A", 1), ("Branch B", 1), ("Branch C", 1), ("Main", 0), ("Operators", 2)]),
        ),
        ("a", (1, [("users", 1), ("groups", 1)]), (1, 1, [("Branch A", 1)])),
        ("ca", (2, [("users", 2), ("groups", 2)]), (2, 2, [("Branch A", 1), ("Branch C", 1)])),
    ],
)
def test_the_dashboard_counts_the_scope_in_its_domains_card_and_users_chart(
    branches, make_pool, scope, domains_card, chart
):
    make_pool(services=[State.USABLE, State.ERROR])
    unscoped = dashboard_counts(branches.operator())
    counts = dashboard_counts(branches.operator(*(getattr(branches, letter) for letter in scope)))
    assert counts["domains"] == domains_card
    assert counts["chart"] == chart
    # Workplaces, providers and pools are no domain's: they stay whole.
    assert counts["others"] == unscoped["others"]


def test_a_scoped_dashboard_leaves_the_counts_of_the_next_one_whole(branches, monkeypatch):
    # The counts' SQL that the process keeps starts empty, so that the scoped dashboard makes it.
    monkeypatch.setattr(counts, "_kept", {})
    scoped = dashboard_counts(branches.operator(branches.a))
    whole = dashboard_counts(branches.operator())
    assert scoped["chart"][2] == [("Branch A", 1)]
    assert whole["chart"][2] == [("Branch A", 1), ("Branch B", 1), ("Branch C", 1), ("Main", 0), ("Operators", 2)]


def test_the_audit_trail_and_its_export_hold_only_the_scopes_entries(branches, make_client):
    superuser = branches.operator(codes=(), superuser=True)
    for domain in (branches.a, branches.b):
        person = branches.people[domain]
        assert superuser.get(users_url(domain, person)).status_code == 200
        group = Group.objects.get(manager=domain)
        assert superuser.get(DOMAINS + "%s/groups/%s/" % (domain.uuid, group.uuid)).status_code == 200
    helpdesk = branches.operator(codes=(P.AUTHENTICATOR_VIEW,))
    assert helpdesk.delete(users_url(branches.b, branches.people[branches.b], "sessions/")).status_code == 403
    superuser.post("/api/webui/roles/", {"name": "Desk", "permissions": []}, format="json")

    scoped = branches.operator(branches.a, codes=(), superuser=True)
    entries = scoped.get("/api/webui/audit/").json()["results"]
    assert {(entry["object_class"], entry["object_id"]) for entry in entries} == {
        ("User", branches.people[branches.a].uuid),
        ("Group", Group.objects.get(manager=branches.a).uuid),
    }
    exported = list(csv.DictReader(io.StringIO(b"".join(scoped.get("/api/webui/audit/export.csv")).decode())))
    assert sorted(row["object_id"] for row in exported) == sorted(entry["object_id"] for entry in entries)
    # The unscoped superuser reads them all: the reads of both branches, the refusal and the role.
    assert superuser.get("/api/webui/audit/").json()["count"] == 6
    refusal = AuditEvent.objects.get(action="refused")
    assert refusal.domain == branches.b.uuid


def test_who_am_i_names_the_scope(branches):
    client = branches.operator(branches.b, branches.a)
    assert client.get("/api/auth/me").json()["scope"] == {
        "domains": uuids(branches.a, branches.b),
        "all_domains": False,
    }
    assert "scope" not in branches.operator().get("/api/auth/me").json()


# ---- the command ---------------------------------------------------------------------------------


def create_operator(*args):
    os.environ["BROKER_PASSWORD"] = "violet kettle 1987 harbour"
    try:
        out = io.StringIO()
        call_command("create_operator", *args, stdout=out, stdin=io.StringIO())
        return out.getvalue()
    finally:
        os.environ.pop("BROKER_PASSWORD", None)


def test_create_operator_gives_the_scope_by_name_or_uuid(branches):
    output = create_operator("Operators", "desk", "--scope", "Branch A", "--scope", branches.b.uuid.upper())
    assert scope_of(User.objects.get(name="desk")) == {branches.a.uuid, branches.b.uuid}
    assert "administers only: Branch A, " in output
    create_operator("Operators", "all")
    assert not OperatorScope.objects.filter(user__name="all").exists()


@pytest.mark.parametrize(
    "scope, message", [("Nowhere", "no domain named 'Nowhere'"), ("", "must not be empty"), ("Twin", "Several")]
)
def test_create_operator_refuses_an_unknown_scope_and_makes_nobody(branches, make_domain, scope, message):
    make_domain("Twin"), make_domain("Twin")
    with pytest.raises(CommandError, match=message):
        create_operator("Operators", "desk", "--scope", "Branch A", "--scope", scope)
    assert not User.objects.filter(name="desk").exists()
