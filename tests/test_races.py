"""Operators working on the same records at the same moment.

The races run on PostgreSQL: each round starts many clients in threads of their own and releases
them together, so that their requests meet inside the database; the rounds repeat because a race
shows only now and then. A change of a user is also held in its middle while another route
writes the same row, so that what the other route does meanwhile is seen every time. How a lost
transaction is answered is shown on every database.
"""

import logging
import threading
from collections import Counter
from types import SimpleNamespace

import psycopg.errors
import pytest
from django.db import DatabaseError, OperationalError, connections
from racing import DATABASE_WORDS, no_database_text, race, released_together
from rest_framework.test import APIClient

from orbalt.api.webui.serializers import AuthUserSerializer
from orbalt.api.webui.views import common_viewset
from orbalt.api.webui.views.common_viewset import CHANGE_ATTEMPTS, ChildCommonViewSet
from orbalt.directory.sync import sync_domain
from orbalt.models import AuditEvent, AuthToken
from orbalt.rest.handlers import CREATE_ACTION, DELETE_ACTION, UPDATE_ACTION
from tolvan.core.util.State import State
from tolvan.models import Authenticator, Group, User

CLIENTS = 32
ROUNDS = 8


@pytest.fixture
def token(make_user):
    return AuthToken.issue(make_user(name="racer", is_admin=True, is_superuser=True))


@pytest.fixture
def domain(db):
    return Authenticator.objects.create(name="Raced")


def collection(domain, kind):
    return "/api/webui/authenticatiors/%s/%s/" % (domain.uuid, kind)


def item(domain, kind, record):
    return collection(domain, kind) + record.uuid + "/"


def events(action, name=None):
    rows = AuditEvent.objects.filter(action=action)
    return rows.filter(object_name=name).count() if name is not None else rows.count()


MODELS = {"groups": Group, "users": User}


def change_body(kind, name):
    return {"name": name, "type": "group", "comments": "changed"} if kind == "groups" else {"name": name}


@race
@pytest.mark.parametrize("kind", ["groups", "users"])
def test_a_change_beside_a_deletion_never_brings_the_record_back(token, domain, kind):
    model = MODELS[kind]
    for round_ in range(ROUNDS):
        records = [model.objects.create(name="r%d-%d" % (round_, n), manager=domain) for n in range(CLIENTS // 2)]
        calls = []
        for record in records:
            calls.append(("put", item(domain, kind, record), change_body(kind, record.name)))
            calls.append(("delete", item(domain, kind, record), None))
        answers = released_together(token, calls)
        no_database_text(answers)
        changes, deletions = answers[0::2], answers[1::2]
        assert all(status in (200, 404) for status, _ in changes), changes
        assert all(status == 200 for status, _ in deletions), deletions
        assert not model.objects.filter(pk__in=[record.pk for record in records]).exists()
        for record, (changed, _) in zip(records, changes, strict=True):
            assert events(UPDATE_ACTION, record.name) == (1 if changed == 200 else 0), record.name
            assert events(DELETE_ACTION, record.name) == 1, record.name


@race
@pytest.mark.parametrize(
    "kind, body, message",
    [
        ("groups", {"type": "group"}, {"name": ["A group with this name already exists in the domain."]}),
        ("users", {}, {"name": ["A user with this name already exists in the domain."]}),
    ],
)
def test_creations_of_one_new_name_store_it_once(token, domain, kind, body, message):
    for round_ in range(ROUNDS):
        name = "same-%d" % round_
        answers = released_together(token, [("post", collection(domain, kind), {**body, "name": name})] * CLIENTS)
        statuses = Counter(status for status, _ in answers)
        assert statuses == {201: 1, 400: CLIENTS - 1}, answers
        assert all(body == message for status, body in answers if status == 400), answers
        assert MODELS[kind].objects.filter(manager=domain, name=name).count() == 1
        assert events(CREATE_ACTION, name) == 1


@race
@pytest.mark.parametrize("kind", ["groups", "users"])
def test_a_creation_beside_the_deletion_of_its_member_group_leaves_nothing_when_refused(token, domain, kind):
    model = MODELS[kind]
    for round_ in range(ROUNDS):
        members = [Group.objects.create(name="m%d-%d" % (round_, n), manager=domain) for n in range(CLIENTS // 2)]
        calls = []
        for n, member in enumerate(members):
            body = {"name": "new%d-%d" % (round_, n), "groups": [member.uuid]}
            if kind == "groups":
                body["type"] = "meta"
            calls.append(("post", collection(domain, kind), body))
            calls.append(("delete", item(domain, "groups", member), None))
        answers = released_together(token, calls)
        no_database_text(answers)
        assert all(status == 200 for status, _ in answers[1::2]), answers[1::2]
        for n, (status, body) in enumerate(answers[0::2]):
            name = "new%d-%d" % (round_, n)
            assert status in (201, 400), (status, body)
            stored = model.objects.filter(manager=domain, name=name).count()
            assert (stored, events(CREATE_ACTION, name)) == ((1, 1) if status == 201 else (0, 0)), (status, body)


@race
@pytest.mark.parametrize("kind", ["groups", "users"])
def test_of_several_deletions_of_one_record_one_succeeds_with_one_event(token, domain, kind):
    model = MODELS[kind]
    per_record = 4
    for round_ in range(ROUNDS):
        count = CLIENTS // per_record
        records = [model.objects.create(name="d%d-%d" % (round_, n), manager=domain) for n in range(count)]
        calls = [("delete", item(domain, kind, record), None) for record in records for _ in range(per_record)]
        answers = released_together(token, calls)
        no_database_text(answers)
        for n, record in enumerate(records):
            statuses = Counter(status for status, _ in answers[n * per_record : (n + 1) * per_record])
            assert statuses == {200: 1, 404: per_record - 1}, (record.name, answers)
            assert events(DELETE_ACTION, record.name) == 1
        assert not model.objects.filter(pk__in=[record.pk for record in records]).exists()


@race
def test_deletions_of_groups_linked_to_each_other_all_succeed(token, domain):
    """Meta groups that hold each other's members: deleting them all at once meets on the links."""
    for round_ in range(ROUNDS):
        groups = [
            Group.objects.create(name="l%d-%d" % (round_, n), manager=domain, is_meta=True) for n in range(CLIENTS)
        ]
        for n, group in enumerate(groups):
            group.groups.set([other for other in groups if other is not group][n % 3 :: 3])
        answers = released_together(token, [("delete", item(domain, "groups", group), None) for group in groups])
        no_database_text(answers)
        assert all(status == 200 for status, _ in answers), answers
        assert not Group.objects.filter(manager=domain).exists()
        assert events(DELETE_ACTION) == CLIENTS * (round_ + 1)


@race
def test_changes_of_meta_groups_beside_deletions_of_their_members_keep_only_existing_members(token, domain):
    updates = 0
    for round_ in range(ROUNDS):
        members = [Group.objects.create(name="g%d-%d" % (round_, n), manager=domain) for n in range(CLIENTS // 2)]
        metas = [
            Group.objects.create(name="meta%d-%d" % (round_, n), manager=domain, is_meta=True)
            for n in range(CLIENTS // 2)
        ]
        calls = []
        for n, meta in enumerate(metas):
            chosen = [members[n].uuid, members[(n + 1) % len(members)].uuid]
            body = {"name": meta.name, "type": "meta", "groups": chosen}
            calls.append(("put", item(domain, "groups", meta), body))
            calls.append(("delete", item(domain, "groups", members[n]), None))
        answers = released_together(token, calls)
        no_database_text(answers)
        assert all(status in (200, 400) for status, _ in answers[0::2]), answers[0::2]
        assert all(status == 200 for status, _ in answers[1::2]), answers[1::2]
        assert not Group.objects.filter(pk__in=[member.pk for member in members]).exists()
        assert not Group.groups.through.objects.filter(from_group__in=metas).exists()
        updates += sum(status == 200 for status, _ in answers[0::2])
        assert events(UPDATE_ACTION) == updates


# ---- a change of a user beside a route that writes the user's row ----------------------------


def changed_beside(operator, user, beside, monkeypatch):
    """PUTs a new comment on `user` and, once the change holds the user (while its body is
    validated), runs `beside` on a database connection of its own, waiting up to a second for it:
    long enough for anything that nothing holds back. What `beside` gave; the change must succeed."""
    given = []

    def run():
        try:
            given.append(beside())
        finally:
            connections.close_all()

    other = threading.Thread(target=run)
    validate = AuthUserSerializer.validate

    def validate_beside(serializer, attrs):
        if other.ident is None:
            other.start()
            other.join(timeout=1)
        return validate(serializer, attrs)

    monkeypatch.setattr(AuthUserSerializer, "validate", validate_beside)
    changed = operator.put(item(user.manager, "users", user), {"name": user.name, "comments": "changed"}, format="json")
    other.join()
    assert changed.status_code == 200 and len(given) == 1, changed.content
    return given[0]


# A change stores the whole row of its user as it read it when it locked it. What another route
# writes to that row in the middle of the change waits for the change to end, rather than being
# overwritten by the row the change read before.


@race
def test_a_sign_in_in_the_middle_of_a_change_of_the_user_keeps_its_last_access(
    operator, domain, make_user, monkeypatch
):
    user = make_user("signs in", password="Signs-In-Now-31", is_admin=True)
    body = {"domain": domain.name, "username": user.name, "password": "Signs-In-Now-31"}
    signed_in = changed_beside(
        operator, user, lambda: APIClient().post("/api/auth/login", body, format="json"), monkeypatch
    )
    assert signed_in.status_code == 200
    stored = User.objects.get(pk=user.pk)
    assert stored.comments == "changed" and stored.last_access > user.last_access


@race
def test_a_sync_in_the_middle_of_a_change_of_a_person_gone_from_the_directory_keeps_it_inactive(
    operator, directory_domain, monkeypatch
):
    directory_domain.tree.add_person("gone", "Gone Soon")
    sync_domain(directory_domain)
    user = User.objects.get(manager=directory_domain, name="gone")
    directory_domain.tree.remove_person("gone")
    counts = changed_beside(operator, user, lambda: sync_domain(directory_domain), monkeypatch)
    assert counts["users_retired"] == 1
    stored = User.objects.get(pk=user.pk)
    assert (stored.comments, stored.state) == ("changed", State.INACTIVE)


# ---- a transaction that loses, on every database ----------------------------------------------


def deadlock():
    """What the database layer raises when PostgreSQL chose this transaction to break a deadlock."""
    cause = psycopg.errors.DeadlockDetected("deadlock detected\nDETAIL:  Process 4242 waits for ShareLock")
    error = OperationalError(str(cause))
    error.__cause__ = cause
    return error


@pytest.fixture
def losing(monkeypatch):
    """Makes the domain's stamp, the last step of every change, fail `times` times with a deadlock."""

    def make(times):
        attempts = []
        stamp = ChildCommonViewSet._set_update_parents_audit

        def lose(view, parent):
            attempts.append(parent)
            if len(attempts) <= times:
                raise deadlock()
            return stamp(view, parent)

        monkeypatch.setattr(ChildCommonViewSet, "_set_update_parents_audit", lose)
        return attempts

    return make


CHANGES = [
    ("post", "", {"name": "new", "type": "group"}),
    ("put", "{uuid}/", {"name": "renamed", "type": "group"}),
    ("delete", "{uuid}/", None),
]


@pytest.fixture
def operator(token):
    client = APIClient(raise_request_exception=False)
    client.credentials(HTTP_AUTHORIZATION="Token " + token)
    return client


def stored_state(domain):
    domain = Authenticator.objects.get(pk=domain.pk)
    names = sorted(Group.objects.filter(manager=domain).values_list("name", flat=True))
    return names, AuditEvent.objects.count(), (domain.modified, domain.modified_by)


@pytest.mark.parametrize("method, path, body", CHANGES)
def test_a_change_that_keeps_losing_is_503_and_leaves_nothing(
    operator, domain, make_group, losing, caplog, method, path, body
):
    group = make_group("kept")
    before = stored_state(domain)
    attempts = losing(times=CHANGE_ATTEMPTS)
    url = collection(domain, "groups") + path.format(uuid=group.uuid)
    with caplog.at_level(logging.WARNING):
        response = getattr(operator, method)(url, body, format="json")
    assert (response.status_code, response["Retry-After"]) == (503, "1")
    assert list(response.json()) == ["detail"]
    assert not any(word in response.content.decode() for word in DATABASE_WORDS)
    assert "Process 4242" in caplog.text
    assert len(attempts) == CHANGE_ATTEMPTS
    assert stored_state(domain) == before


@pytest.mark.parametrize("method, path, body", CHANGES)
def test_a_change_that_lost_once_is_done_once(operator, domain, make_group, losing, method, path, body):
    group = make_group("kept")
    attempts = losing(times=1)
    url = collection(domain, "groups") + path.format(uuid=group.uuid)
    response = getattr(operator, method)(url, body, format="json")
    assert response.status_code in (200, 201)
    assert len(attempts) == 2
    assert AuditEvent.objects.count() == 1


@pytest.mark.parametrize("kind", ["groups", "users"])
def test_a_creation_tried_again_looks_its_domain_up_again(operator, losing, monkeypatch, kind):
    """The domain is looked up once a request, but afresh by each attempt: one deleted between
    them is not found, rather than given a record."""
    gone = Authenticator.objects.create(name="Gone")
    losing(times=1)
    # the pause between the attempts, as the view module sees it
    monkeypatch.setattr(common_viewset, "time", SimpleNamespace(sleep=lambda seconds: gone.delete()))
    response = operator.post(collection(gone, kind), change_body(kind, "new"), format="json")
    assert response.status_code == 404
    assert not MODELS[kind].objects.filter(name="new").exists()


def test_a_change_that_fails_after_its_event_keeps_neither(operator, domain, make_group, monkeypatch):
    group = make_group("kept")
    before = stored_state(domain)

    def fail(view, parent):
        raise DatabaseError("the stamp could not be stored")

    monkeypatch.setattr(ChildCommonViewSet, "_set_update_parents_audit", fail)
    response = operator.put(item(domain, "groups", group), {"name": "renamed", "type": "group"}, format="json")
    assert response.status_code == 500
    assert stored_state(domain) == before


def test_a_refused_deletion_keeps_its_answer_and_the_domains_stamp(operator, domain, make_group, monkeypatch):
    group = make_group("kept")
    before = stored_state(domain)

    def refuse(record, *args, **kwargs):
        raise DatabaseError("the group is still needed")

    monkeypatch.setattr(Group, "delete", refuse)
    response = operator.delete(item(domain, "groups", group))
    assert (response.status_code, response.json()) == (400, "The record could not be deleted.")
    assert stored_state(domain) == before


def test_the_answer_of_a_change_that_keeps_losing_follows_the_language(operator, domain, losing):
    losing(times=CHANGE_ATTEMPTS)
    body = {"name": "new", "type": "group"}
    response = operator.post(collection(domain, "groups"), body, format="json", HTTP_ACCEPT_LANGUAGE="ru")
    assert response.json() == {"detail": "Эти записи сейчас изменяет кто-то другой; повторите попытку."}
