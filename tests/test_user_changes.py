"""Creating, changing and deleting users, with the protections around rights and accounts."""

import json
import logging

import pytest
from django.contrib.auth.hashers import identify_hasher

from orbalt.api.webui.serializers import AuthUserSerializer
from orbalt.models import AuditEvent, UserPermission
from orbalt.rest.handlers import CREATE_ACTION, DELETE_ACTION, UPDATE_ACTION
from tolvan.models import User

P = UserPermission
MANAGER = (P.AUTHENTICATOR_VIEW, P.AUTHENTICATOR_USER_MANAGE)
ROLES_MANAGER = MANAGER + (P.USER_ROLES_MANAGE,)
SUPERUSER = "superuser"

NOT_ADMIN = "User in not admin"
SUPERUSER_ONLY = "Only an administrator user can edit/delete other administrator user"
OWN_ACCOUNT = "Удаление своего аккаунта невозможно"
OWN_BLOCK = "You cannot block your own account."
OWN_ADMIN = "You cannot take away your own administrator status."
MISSING_UUID = "00000000-0000-0000-0000-000000000000"


def users_url(domain_uuid, rest=""):
    return "/api/webui/authenticatiors/%s/users/%s" % (domain_uuid, rest)


def item_url(user, upper=False):
    domain_uuid, user_uuid = user.manager.uuid, user.uuid
    if upper:
        domain_uuid, user_uuid = domain_uuid.upper(), user_uuid.upper()
    return users_url(domain_uuid, user_uuid + "/")


def send(client, method, url, payload, **headers):
    """A request whose body is exactly this JSON document (null, arrays and scalars included)."""
    return getattr(client, method)(url, data=json.dumps(payload), content_type="application/json", **headers)


def current_body(user):
    """The full body a screen sends back for an unchanged user."""
    return dict(AuthUserSerializer(user, authenticator=user.manager).data)


def events(action):
    return [event.values() for event in AuditEvent.objects.filter(action=action)]


@pytest.fixture
def operator(make_client):
    """An operator of the given rights: permission codes, or SUPERUSER."""

    def make(rights, **fields):
        fields.setdefault("name", "op")
        if rights == SUPERUSER:
            return make_client(superuser=True, **fields)
        return make_client(*rights, **fields)

    return make


@pytest.fixture
def helpdesk(make_role):
    return make_role(name="helpdesk")


@pytest.fixture
def target(make_user, helpdesk, make_role):
    """A user of a kind: "plain", "admin", "superuser", "full" (an administrator holding every right),
    "with role", "with roles", or the operator itself."""

    def make(kind, operator_user=None):
        if kind == "self":
            return operator_user
        if kind == "missing":
            return User(uuid=MISSING_UUID, manager=operator_user.manager)
        fields = {
            "plain": lambda: {},
            "admin": lambda: {"is_admin": True},
            "superuser": lambda: {"is_admin": True, "is_superuser": True},
            "full": lambda: {"is_admin": True, "roles": [make_role(*P, name="everything")]},
            "with role": lambda: {"roles": [helpdesk]},
            "with roles": lambda: {"roles": [helpdesk, make_role(name="auditor")]},
        }[kind]()
        return make_user("target", real_name="Target", **fields)

    return make


# ---- creation --------------------------------------------------------------------------------


def test_create_stores_the_user_and_audits_it(operator, make_domain, domain, make_group, helpdesk):
    client = operator(SUPERUSER, manager=make_domain("Operators"))
    staff = make_group("staff")
    payload = {
        "name": "new",
        "real_name": "New User",
        "comments": "c",
        "state": "I",
        "password": "Violet-Harbour-61",
        "is_admin": True,
        "roles": ["helpdesk"],
        "groups": [staff.uuid],
    }
    response = send(client, "post", users_url(domain.uuid.upper()), payload)
    assert response.status_code == 201
    user = User.objects.get(name="new", manager=domain)
    assert response.json() == {
        "id": user.uuid,
        "name": "new",
        "real_name": "New User",
        "comments": "c",
        "state": "I",
        "is_admin": True,
        "roles": ["helpdesk"],
        "groups": [staff.uuid],
        "last_access": "1970-01-01T00:00:00Z",
    }
    assert user.check_password("Violet-Harbour-61") and not user.is_superuser
    assert events(CREATE_ACTION) == [("Operators", "op", "127.0.0.1", "User", user.uuid, "", "new", CREATE_ACTION)]
    user.refresh_from_db()
    domain.refresh_from_db()
    assert user.modified_by == "op" and domain.modified_by == "op"


@pytest.mark.parametrize(
    "rights, fields",
    [
        (MANAGER, {"is_admin": True}),
        (ROLES_MANAGER, {"is_admin": True, "roles": ["helpdesk"]}),
        (MANAGER, {"roles": ["helpdesk"]}),
        (MANAGER, {"roles": "x"}),
        (MANAGER, {"roles": {"helpdesk": 1}}),
        (MANAGER, {"is_admin": True, "name": ""}),
        (MANAGER, {"roles": ["nobody"], "state": "bad"}),
    ],
)
def test_create_refuses_grants_beyond_the_operators_rights(operator, domain, helpdesk, rights, fields):
    response = send(operator(rights), "post", users_url(domain.uuid), {"name": "new", **fields})
    assert response.status_code == 403
    assert response.json() == NOT_ADMIN
    assert not User.objects.exclude(name="op").exists() and not events(CREATE_ACTION)


@pytest.mark.parametrize(
    "rights, fields, is_admin, roles",
    [
        (MANAGER, {}, False, []),
        (MANAGER, {"is_admin": False, "roles": []}, False, []),
        (ROLES_MANAGER, {"roles": ["helpdesk"]}, False, ["helpdesk"]),
        (SUPERUSER, {"is_admin": True, "roles": ["helpdesk"]}, True, ["helpdesk"]),
    ],
)
def test_create_within_the_operators_rights(operator, domain, helpdesk, rights, fields, is_admin, roles):
    response = send(operator(rights), "post", users_url(domain.uuid), {"name": "new", **fields})
    assert response.status_code == 201
    user = User.objects.get(name="new")
    assert user.is_admin is is_admin and [role.name for role in user.roles.all()] == roles
    assert len(events(CREATE_ACTION)) == 1


@pytest.fixture
def taken(make_user, make_domain, make_group):
    make_user("taken")
    return make_group("foreign", manager=make_domain("Other"))


@pytest.mark.parametrize(
    "payload, field",
    [
        ([], "non_field_errors"),
        (["name"], "non_field_errors"),
        ("new", "non_field_errors"),
        (5, "non_field_errors"),
        (None, "non_field_errors"),
        (True, "non_field_errors"),
        ({"name": "new", "is_admin": "true"}, "is_admin"),
        ({"name": "new", "is_admin": 1}, "is_admin"),
        ({"name": "new", "roles": None}, "roles"),
        ({"name": "new", "roles": 5}, "roles"),
        ({"name": "new", "roles": False}, "roles"),
        ({"name": "new", "groups": "FOREIGN"}, "groups"),
        ({"name": "new", "groups": ["FOREIGN"]}, "groups"),
        ({"name": "new", "groups": {"x": 1}}, "groups"),
        ({"name": "taken"}, "name"),
        ({"name": "new", "state": "U"}, "state"),
        ({"real_name": "no name"}, "name"),
        ({"name": "x" * 129}, "name"),
        ({"name": "new", "password": ["pw"]}, "password"),
    ],
)
def test_create_answers_bad_bodies_400_and_stores_nothing(operator, domain, taken, payload, field):
    payload = json.loads(json.dumps(payload).replace("FOREIGN", taken.uuid))
    response = send(operator(MANAGER), "post", users_url(domain.uuid), payload)
    assert response.status_code == 400
    assert list(response.json()) == [field]
    assert sorted(User.objects.values_list("name", flat=True)) == ["op", "taken"]
    assert not events(CREATE_ACTION)


def test_create_in_an_unknown_domain_is_404(admin_client, db):
    assert send(admin_client, "post", users_url("no-such-domain"), {"name": "new"}).status_code == 404
    assert not User.objects.filter(name="new").exists()


# ---- change ----------------------------------------------------------------------------------


def test_update_stores_the_change_and_audits_it(operator, make_domain, make_user, make_group, helpdesk):
    client = operator(SUPERUSER, manager=make_domain("Operators"))
    user = make_user("old", password="pw-1", roles=[helpdesk])
    staff = make_group("staff")
    payload = {
        "name": "renamed",
        "real_name": "R",
        "comments": "c",
        "state": "B",
        "is_admin": True,
        "roles": [],
        "groups": [staff.uuid],
    }
    response = send(client, "put", item_url(user, upper=True), payload)
    assert response.status_code == 200
    assert response.json() == dict(payload, id=user.uuid, last_access="1970-01-01T00:00:00Z")
    user.refresh_from_db()
    assert (user.name, user.state, user.is_admin, user.roles.count()) == ("renamed", "B", True, 0)
    assert user.check_password("pw-1"), "a change without a password keeps the password"
    assert user.modified_by == "op" and user.manager.modified_by == "op"
    assert events(UPDATE_ACTION) == [("Operators", "op", "127.0.0.1", "User", user.uuid, "", "renamed", UPDATE_ACTION)]


@pytest.mark.parametrize(
    "payload, message",
    [
        ({"real_name": "only this"}, "This field is required."),
        ({"name": "", "state": "bad"}, "This field may not be blank."),
        ({"state": "bad", "roles": ["nobody"]}, "This field is required."),
        ({"name": "taken"}, "A user with this name already exists in the domain."),
        ({"name": "ok", "roles": ["nobody"]}, "Object with name=nobody does not exist."),
        ([], "Invalid data. Expected a dictionary, but got list."),
        (None, "No data provided"),
    ],
)
def test_update_answers_the_first_message_of_the_first_failing_field(admin_client, make_user, payload, message):
    make_user("taken")
    user = make_user("user")
    response = send(admin_client, "put", item_url(user), payload)
    assert response.status_code == 400
    assert response.json() == message
    user.refresh_from_db()
    assert user.name == "user" and not events(UPDATE_ACTION)


@pytest.mark.parametrize(
    "rights, target_kind, status, answer",
    [
        (MANAGER, "missing", 404, None),
        (MANAGER, "superuser", 403, SUPERUSER_ONLY),
        (MANAGER, "admin", 200, "target"),
        (MANAGER, "self", 200, "op"),
        (SUPERUSER, "self", 200, "op"),
        (SUPERUSER, "superuser", 200, "target"),
    ],
)
def test_update_protects_superusers_only(operator, target, rights, target_kind, status, answer):
    client = operator(rights)
    user = target(target_kind, client.operator)
    body = current_body(user) if user.pk else {"name": "x"}
    response = send(client, "put", item_url(user), dict(body, comments="changed"))
    assert response.status_code == status
    if status == 200:
        assert response.json()["name"] == answer
        assert User.objects.get(pk=user.pk).comments == "changed"
    else:
        assert answer is None or response.json() == answer
        assert not User.objects.filter(comments="changed").exists() and not events(UPDATE_ACTION)


@pytest.mark.parametrize(
    "rights, target_kind, change",
    [
        (MANAGER, "plain", {"is_admin": True}),
        (ROLES_MANAGER, "plain", {"is_admin": True}),
        (MANAGER, "self", {"roles": ["helpdesk"]}),
        (MANAGER, "plain", {"roles": ["helpdesk"]}),
        (MANAGER, "with role", {"roles": []}),
        (MANAGER, "with role", {"roles": ["helpdesk", "auditor"]}),
        (MANAGER, "with role", {"roles": "helpdesk"}),
        (MANAGER, "with role", {"roles": None}),
        (MANAGER, "with role", {"roles": {"helpdesk": 1}}),
    ],
)
def test_update_refuses_grants_beyond_the_operators_rights(operator, target, make_role, rights, target_kind, change):
    make_role(name="auditor")
    client = operator(rights)
    user = target(target_kind, client.operator)
    before = (user.is_admin, sorted(user.roles.values_list("name", flat=True)))
    response = send(client, "put", item_url(user), dict(current_body(user), comments="changed", **change))
    assert response.status_code == 403
    assert response.json() == NOT_ADMIN
    user = User.objects.get(pk=user.pk)
    assert (user.is_admin, sorted(user.roles.values_list("name", flat=True))) == before
    assert user.comments == "" and not events(UPDATE_ACTION)


@pytest.mark.parametrize(
    "rights, target_kind, change, is_admin, roles",
    [
        (MANAGER, "admin", {}, True, []),
        (MANAGER, "admin", {"is_admin": True}, True, []),
        (MANAGER, "admin", {"is_admin": False}, False, []),
        (MANAGER, "with roles", {"roles": ["helpdesk", "auditor", "helpdesk"]}, False, ["auditor", "helpdesk"]),
        (MANAGER, "with role", {"roles": "omitted"}, False, ["helpdesk"]),
        (ROLES_MANAGER, "plain", {"roles": ["helpdesk"]}, False, ["helpdesk"]),
        (SUPERUSER, "plain", {"is_admin": True}, True, []),
    ],
)
def test_update_lets_unchanged_or_permitted_values_pass(operator, target, rights, target_kind, change, is_admin, roles):
    client = operator(rights)
    user = target(target_kind, client.operator)
    body = dict(current_body(user), comments="changed", **change)
    if body["roles"] == "omitted":
        del body["roles"]
    response = send(client, "put", item_url(user), body)
    assert response.status_code == 200, response.json()
    user = User.objects.get(pk=user.pk)
    assert user.comments == "changed" and user.is_admin is is_admin
    assert sorted(user.roles.values_list("name", flat=True)) == roles


# ---- deletion --------------------------------------------------------------------------------


@pytest.mark.parametrize(
    "rights, target_kind, status, answer",
    [
        (MANAGER, "missing", 404, None),
        (MANAGER, "superuser", 403, SUPERUSER_ONLY),
        (MANAGER, "self", 403, OWN_ACCOUNT),
        (SUPERUSER, "self", 403, OWN_ACCOUNT),
        (SUPERUSER, "superuser", 200, "deleted"),
        (MANAGER, "admin", 200, "deleted"),
    ],
)
def test_delete_protects_superusers_and_the_own_account(operator, target, rights, target_kind, status, answer):
    client = operator(rights)
    user = target(target_kind, client.operator)
    response = client.delete(item_url(user))
    assert response.status_code == status
    if answer is not None:
        assert response.json() == answer
    assert User.objects.filter(uuid=user.uuid).exists() is (status == 403)
    assert len(events(DELETE_ACTION)) == (status == 200)


def test_delete_records_the_event_after_the_deletion(operator, make_domain, make_user, monkeypatch):
    client = operator(MANAGER, manager=make_domain("Operators"))
    user = make_user("leaving")
    events_seen_while_deleting = []
    original_delete = User.delete

    def delete(record, *args, **kwargs):
        events_seen_while_deleting.append(len(events(DELETE_ACTION)))
        return original_delete(record, *args, **kwargs)

    monkeypatch.setattr(User, "delete", delete)
    response = client.delete(item_url(user, upper=True))
    assert response.status_code == 200 and response.json() == "deleted"
    assert events_seen_while_deleting == [0]
    assert events(DELETE_ACTION) == [("Operators", "op", "127.0.0.1", "User", user.uuid, "", "leaving", DELETE_ACTION)]
    assert not User.objects.filter(pk=user.pk).exists()
    user.manager.refresh_from_db()
    assert user.manager.modified_by == "op"


# ---- passwords and languages -----------------------------------------------------------------


def test_passwords_are_stored_as_hashes_and_never_shown(admin_client, domain, caplog):
    caplog.set_level(logging.DEBUG)
    first, second = "Plain-Secret-1", "Plain-Secret-2"
    answers = [send(admin_client, "post", users_url(domain.uuid), {"name": "new", "password": first})]
    user = User.objects.get(name="new")
    first_hash = user.password
    assert identify_hasher(first_hash) and first not in first_hash and user.check_password(first)
    answers.append(send(admin_client, "put", item_url(user), {"name": "new", "password": second}))
    user.refresh_from_db()
    second_hash = user.password
    assert user.check_password(second) and not user.check_password(first)
    answers.append(send(admin_client, "put", item_url(user), {"name": "new", "password": ""}))
    answers.append(send(admin_client, "put", item_url(user), {"name": "new", "password": "x" * 129}))
    answers += [admin_client.get(users_url(domain.uuid)), admin_client.get(item_url(user))]
    answers.append(admin_client.delete(item_url(user)))
    assert [answer.status_code for answer in answers] == [201, 200, 200, 400, 200, 200, 200]
    shown = [answer.content.decode() for answer in answers]
    shown += [repr(event.values()) for event in AuditEvent.objects.all()] + [caplog.text]
    for secret in (first, second, first_hash, second_hash, identify_hasher(first_hash).algorithm + "$"):
        assert not any(secret in text for text in shown), secret


RUSSIAN = {
    NOT_ADMIN: "Пользователь не является администратором",
    SUPERUSER_ONLY: "Только администратор может изменять или удалять другого администратора",
    OWN_ACCOUNT: OWN_ACCOUNT,
    OWN_BLOCK: "Нельзя заблокировать собственную учётную запись.",
    OWN_ADMIN: "Нельзя снять с себя права администратора.",
}


@pytest.mark.parametrize(
    "method, target_kind, change, message",
    [
        ("post", None, {"is_admin": True}, NOT_ADMIN),
        ("post", None, {"roles": ["helpdesk"]}, NOT_ADMIN),
        ("put", "plain", {"is_admin": True}, NOT_ADMIN),
        ("put", "superuser", {}, SUPERUSER_ONLY),
        ("put", "full", {"comments": "x"}, SUPERUSER_ONLY),
        ("put", "self", {"state": "B"}, OWN_BLOCK),
        ("put", "self", {"is_admin": False}, OWN_ADMIN),
        ("delete", "superuser", None, SUPERUSER_ONLY),
        ("delete", "self", None, OWN_ACCOUNT),
    ],
)
@pytest.mark.parametrize("language", ["en", "ru"])
def test_refusals_follow_the_active_language(operator, target, domain, method, target_kind, change, message, language):
    client = operator(MANAGER)
    headers = {"HTTP_ACCEPT_LANGUAGE": language}
    if method == "post":
        response = send(client, "post", users_url(domain.uuid), {"name": "new", **change}, **headers)
    elif method == "put":
        user = target(target_kind, client.operator)
        response = send(client, "put", item_url(user), dict(current_body(user), **change), **headers)
    else:
        response = client.delete(item_url(target(target_kind, client.operator)), **headers)
    assert response.status_code == 403
    assert response.json() == (RUSSIAN[message] if language == "ru" else message)


def test_validation_messages_follow_the_active_language(admin_client, make_user):
    make_user("taken")
    user = make_user("user")
    response = send(admin_client, "put", item_url(user), {"name": "taken"}, HTTP_ACCEPT_LANGUAGE="ru")
    assert response.status_code == 400
    assert response.json() == "Пользователь с таким именем уже есть в домене."
