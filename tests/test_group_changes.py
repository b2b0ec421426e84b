"""Creating, changing and deleting the groups of one domain."""

import pytest
from django.db import DatabaseError, IntegrityError, InterfaceError

from orbalt.models import AuditEvent, UserPermission
from orbalt.rest.handlers import CREATE_ACTION, DELETE_ACTION, UPDATE_ACTION
from tolvan.models import Authenticator, Group, User

P = UserPermission


def groups_url(domain_uuid, rest=""):
    return "/api/webui/authenticatiors/%s/groups/%s" % (domain_uuid, rest)


def group_url(group, domain_uuid=None):
    return groups_url(domain_uuid or group.manager.uuid, group.uuid + "/")


def stored(group):
    """What is stored of a group: its fields and member uuids."""
    group = Group.objects.get(pk=group.pk)
    members = [member.uuid for member in group.groups.all()]
    return group.name, group.comments, group.is_meta, group.meta_if_any, members


@pytest.fixture
def operator(make_client, make_domain):
    """A group manager of its own domain, "Operators", who works on the groups of other domains."""
    return make_client(P.AUTHENTICATOR_GROUP_MANAGE, manager=make_domain("Operators"), name="op")


# ---- creation -------------------------------------------------------------------------------


def test_creation_stores_the_group_records_the_event_and_stamps_group_and_domain(operator, domain):
    response = operator.post(groups_url(domain.uuid.upper()), {"name": "staff", "type": "group"}, format="json")
    assert response.status_code == 201
    group = Group.objects.get(name="staff")
    assert response.json() == {
        "id": group.uuid,
        "name": "staff",
        "comments": "",
        "type": "group",
        "meta_if_any": False,
        "groups": [],
    }
    assert (group.manager, group.is_meta) == (domain, False)
    (event,) = AuditEvent.objects.all()
    assert event.values() == ("Operators", "op", "127.0.0.1", "Group", group.uuid, "group", "staff", CREATE_ACTION)
    domain.refresh_from_db()
    assert (group.modified_by, domain.modified_by) == ("op", "op")
    assert group.modified and domain.modified
    assert Authenticator.objects.get(name="Operators").modified is None


def test_creation_of_a_meta_group_with_members(operator, domain, make_group):
    first, second = make_group("first"), make_group("second")
    body = {"name": "both", "type": "meta", "meta_if_any": True, "groups": [second.uuid, first.uuid, first.uuid]}
    response = operator.post(groups_url(domain.uuid), body, format="json")
    assert response.status_code == 201
    group = Group.objects.get(name="both")
    assert stored(group) == ("both", "", True, True, [first.uuid, second.uuid])
    assert AuditEvent.objects.get().object_type == "meta"


@pytest.mark.parametrize(
    "body, field",
    [
        ([{"name": "x", "type": "group"}], "non_field_errors"),
        ("just a text", "non_field_errors"),
        ({"type": "group"}, "name"),
        ({"name": "   ", "type": "group"}, "name"),
        ({"name": "x" * 129, "type": "group"}, "name"),
        ({"name": "a\x00b", "type": "group"}, "name"),
        ({"name": "x"}, "type"),
        ({"name": "x", "type": "Meta"}, "type"),
        ({"name": "x", "type": "other"}, "type"),
        ({"name": "x", "type": "meta", "groups": "not a list"}, "groups"),
        ({"name": "x", "type": "meta", "groups": [{"uuid": "x"}]}, "groups"),
        ({"name": "x", "type": "meta", "meta_if_any": "perhaps"}, "meta_if_any"),
    ],
)
def test_invalid_creation_is_400_and_stores_nothing(operator, domain, body, field):
    response = operator.post(groups_url(domain.uuid), body, format="json")
    assert response.status_code == 400
    assert list(response.json()) == [field]
    assert not Group.objects.exists()
    assert not AuditEvent.objects.exists()


def test_member_groups_must_be_meta_members_of_the_same_domain(operator, domain, make_domain, make_group):
    foreign = make_group("foreign", manager=make_domain())
    own = make_group("own")
    body = {"name": "x", "type": "meta", "groups": [own.uuid, foreign.uuid]}
    response = operator.post(groups_url(domain.uuid), body, format="json")
    assert response.json() == {"groups": ["There is no group %s in this domain." % foreign.uuid]}
    body = {"name": "x", "type": "group", "groups": [own.uuid]}
    response = operator.post(groups_url(domain.uuid), body, format="json")
    assert response.json() == {"groups": ["Only a meta group has member groups."]}
    assert list(Group.objects.values_list("name", flat=True)) == ["foreign", "own"]


def test_names_are_unique_within_their_domain(operator, domain, make_domain, make_group):
    make_group("taken")
    other = make_domain()
    response = operator.post(groups_url(domain.uuid), {"name": "taken", "type": "group"}, format="json")
    assert response.json() == {"name": ["A group with this name already exists in the domain."]}
    assert operator.post(groups_url(other.uuid), {"name": "taken", "type": "group"}, format="json").status_code == 201
    assert Group.objects.filter(name="taken").count() == 2


@pytest.mark.parametrize(
    "body, expected",
    [
        ({"type": "group"}, {"name": ["Обязательное поле."]}),
        ({"name": "taken", "type": "group"}, {"name": ["Группа с таким именем уже есть в домене."]}),
        (
            {"name": "x", "type": "group", "groups": ["taken"]},
            {"groups": ["Группы-участники бывают только у метагруппы."]},
        ),
        ({"name": "x", "type": "meta", "groups": ["g"]}, {"groups": ["В домене нет группы g."]}),
    ],
)
def test_creation_messages_follow_the_language(operator, domain, make_group, body, expected):
    taken = make_group("taken")
    if body.get("groups") == ["taken"]:
        body = dict(body, groups=[taken.uuid])
    response = operator.post(groups_url(domain.uuid), body, format="json", HTTP_ACCEPT_LANGUAGE="ru")
    assert response.json() == expected


def test_creation_in_an_unknown_domain_is_404(operator, db):
    assert operator.post(groups_url("no-such-domain"), {"name": "x", "type": "group"}, format="json").status_code == 404
    assert not Group.objects.exists()


# ---- change ---------------------------------------------------------------------------------


def test_change_stores_the_whole_group_and_records_the_event(operator, domain, make_group):
    member = make_group("member")
    group = make_group("old", comments="old comments")
    url = groups_url(domain.uuid.upper(), group.uuid.upper() + "/")
    body = {"name": "new", "comments": "", "type": "meta", "meta_if_any": True, "groups": [member.uuid]}
    response = operator.put(url, body, format="json")
    assert response.status_code == 200
    assert response.json() == {
        "id": group.uuid,
        "name": "new",
        "comments": "",
        "type": "meta",
        "meta_if_any": True,
        "groups": [member.uuid],
    }
    assert stored(group) == ("new", "", True, True, [member.uuid])
    (event,) = AuditEvent.objects.all()
    assert event.values() == ("Operators", "op", "127.0.0.1", "Group", group.uuid, "meta", "new", UPDATE_ACTION)
    group.refresh_from_db()
    domain.refresh_from_db()
    assert (group.modified_by, domain.modified_by) == ("op", "op")


def test_a_meta_group_that_becomes_plain_loses_its_members(operator, domain, make_group):
    meta = make_group("meta", is_meta=True, members=[make_group("member")])
    response = operator.put(group_url(meta), {"name": "meta", "type": "group"}, format="json")
    assert response.json()["groups"] == []
    assert stored(meta) == ("meta", "", False, False, [])
    assert AuditEvent.objects.get().object_type == "group"


def test_change_keeps_the_name_of_the_group_itself(operator, make_group):
    group = make_group("same")
    assert operator.put(group_url(group), {"name": "same", "type": "group"}, format="json").status_code == 200


@pytest.mark.parametrize(
    "body, message",
    [
        ({"comments": "only this"}, "This field is required."),
        ({"name": "", "type": "other"}, "This field may not be blank."),
        ({"name": "taken", "type": "other"}, "A group with this name already exists in the domain."),
        ({"name": "x", "type": "other"}, '"other" is not a valid choice.'),
        ({"name": "x", "type": "meta", "groups": ["self"]}, "A meta group cannot be a member of itself."),
        ({"name": "x", "type": "meta", "groups": ["no-such-group"]}, "There is no group no-such-group in this domain."),
        ([], "Invalid data. Expected a dictionary, but got list."),
    ],
)
def test_invalid_change_answers_the_first_message_only(operator, make_group, body, message):
    make_group("taken")
    group = make_group("kept", is_meta=True)
    if isinstance(body, dict) and body.get("groups") == ["self"]:
        body = dict(body, groups=[group.uuid])
    before = stored(group)
    response = operator.put(group_url(group), body, format="json")
    assert response.status_code == 400
    assert response.json() == message
    assert stored(group) == before
    assert not AuditEvent.objects.exists()


def test_change_messages_follow_the_language(operator, make_group):
    group = make_group("kept")
    response = operator.put(group_url(group), {"type": "group"}, format="json", HTTP_ACCEPT_LANGUAGE="ru")
    assert (response.status_code, response.json()) == (400, "Обязательное поле.")


def test_change_of_another_domains_group_is_404(operator, domain, make_domain, make_group):
    foreign = make_group("foreign", manager=make_domain())
    response = operator.put(group_url(foreign, domain.uuid), {"name": "x", "type": "group"}, format="json")
    assert response.status_code == 404
    assert stored(foreign)[0] == "foreign"
    assert not AuditEvent.objects.exists()


# ---- deletion -------------------------------------------------------------------------------


@pytest.mark.parametrize("is_meta, data_type", [(False, "group"), (True, "meta")])
def test_deletion_removes_the_group_then_records_it(operator, domain, make_group, is_meta, data_type):
    group = make_group("gone", is_meta=is_meta)
    response = operator.delete(groups_url(domain.uuid.upper(), group.uuid.upper() + "/"))
    assert (response.status_code, response.json()) == (200, "deleted")
    assert not Group.objects.filter(pk=group.pk).exists()
    (event,) = AuditEvent.objects.all()
    assert event.values() == ("Operators", "op", "127.0.0.1", "Group", group.uuid, data_type, "gone", DELETE_ACTION)
    domain.refresh_from_db()
    assert domain.modified_by == "op"


def test_deletion_of_a_member_group_leaves_the_meta_group(operator, make_group):
    member = make_group("member")
    meta = make_group("meta", is_meta=True, members=[member])
    assert operator.delete(group_url(member)).status_code == 200
    assert stored(meta) == ("meta", "", True, False, [])


@pytest.mark.parametrize("rest", ["no-such-group/", "00000000-0000-0000-0000-000000000000/"])
def test_deletion_of_an_unknown_group_is_404(operator, domain, rest):
    assert operator.delete(groups_url(domain.uuid, rest)).status_code == 404
    assert not AuditEvent.objects.exists()


def test_deletion_of_another_domains_group_is_404_without_event(operator, domain, make_domain, make_group):
    foreign = make_group("foreign", manager=make_domain())
    assert operator.delete(group_url(foreign, domain.uuid)).status_code == 404
    assert Group.objects.filter(pk=foreign.pk).exists()
    assert not AuditEvent.objects.exists()


DATABASE_TEXT = 'update or delete on table "tolvan_group" violates foreign key constraint "fk_42" (key 42)'
UNREACHABLE = "The database is not available at the moment; try again shortly."


class Interrupted(BaseException):
    pass


# The error the record's own `delete` raises: (status, answer), or None when it is not answered.
DELETION_FAILURES = {
    "ordinary error": (RuntimeError("the record is locked"), (400, "the record is locked")),
    "database error": (DatabaseError(DATABASE_TEXT), (400, "The record could not be deleted.")),
    "integrity error": (IntegrityError(DATABASE_TEXT), (400, "The record could not be deleted.")),
    "database out of reach": (InterfaceError(DATABASE_TEXT), (503, {"detail": UNREACHABLE})),
    "outside the ordinary errors": (Interrupted(), None),
}


@pytest.mark.parametrize("error, answer", DELETION_FAILURES.values(), ids=DELETION_FAILURES)
@pytest.mark.parametrize("model", [Group, User], ids=["group", "user"])
def test_a_failed_deletion_keeps_the_record_and_records_nothing(
    admin_client, make_group, make_user, monkeypatch, caplog, model, error, answer
):
    record = make_group("stays") if model is Group else make_user("stays")
    url = "/api/webui/authenticatiors/%s/%s/%s/" % (record.manager.uuid, model.__name__.lower() + "s", record.uuid)

    def fail(record, *args, **kwargs):
        raise error

    monkeypatch.setattr(model, "delete", fail)
    admin_client.raise_request_exception = False
    if answer is None:
        with pytest.raises(Interrupted):
            admin_client.delete(url)
    else:
        response = admin_client.delete(url)
        assert (response.status_code, response.json()) == answer
        assert DATABASE_TEXT not in response.content.decode()
    if isinstance(error, DatabaseError):
        # The database's text goes to the log, with where it came from.
        assert DATABASE_TEXT in caplog.text and "Traceback" in caplog.text
    assert model.objects.filter(pk=record.pk).exists()
    assert not AuditEvent.objects.exists()


def test_a_deletion_failed_in_the_database_is_answered_in_the_active_language(admin_client, make_group, monkeypatch):
    group = make_group("stays")

    def fail(record, *args, **kwargs):
        raise DatabaseError(DATABASE_TEXT)

    monkeypatch.setattr(Group, "delete", fail)
    response = admin_client.delete(group_url(group), HTTP_ACCEPT_LANGUAGE="ru")
    assert (response.status_code, response.json()) == (400, "Запись не удалось удалить.")
