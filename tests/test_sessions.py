"""Sessions: what a token records, the listing of one's own, and every event that ends tokens."""

import datetime
import importlib
import json

import pytest
from django.core.exceptions import ImproperlyConfigured
from django.core.management import call_command
from django.utils import timezone
from rest_framework.test import APIClient

from broker.settings import token_idle_seconds
from orbalt.models import AuditEvent, AuthToken, UserPermission
from tolvan.core.util.State import State
from tolvan.models import User

P = UserPermission
DESK = (P.AUTHENTICATOR_VIEW, P.AUTHENTICATOR_USER_MANAGE)
SESSIONS = "/api/auth/sessions/"
PASSWORD = "Anna-Old-Secret-41"
HIGHER_RIGHTS = "Only an administrator user can edit/delete other administrator user"


def signed_in(key):
    client = APIClient()
    client.credentials(HTTP_AUTHORIZATION="Token " + key)
    return client


def user_url(user):
    return "/api/webui/authenticatiors/%s/users/%s/" % (user.manager.uuid, user.uuid)


def put(client, user, **change):
    user = User.objects.get(pk=user.pk)
    body = {"name": user.name, "state": user.state, "is_admin": user.is_admin, **change}
    return client.put(user_url(user), json.dumps(body), content_type="application/json")


def token_of(key):
    from orbalt.models import hash_token

    return AuthToken.objects.get(key_hash=hash_token(key))


def age(key, **fields):
    """Move a token's `created` or `last_used` back by the given seconds."""
    token = token_of(key)
    for field, seconds in fields.items():
        setattr(token, field, getattr(token, field) - datetime.timedelta(seconds=seconds))
    token.save()


@pytest.fixture
def anna(make_user, make_role):
    """A help desk operator with two sessions: `first` (the one she acts through) and `second`."""
    user = make_user("anna", password=PASSWORD, is_admin=True, roles=[make_role(*DESK)])
    return {"user": user, "first": AuthToken.issue(user, "10.0.0.1"), "second": AuthToken.issue(user, "10.0.0.2")}


@pytest.fixture
def chief(make_client):
    return make_client(superuser=True, name="chief")


def own_password_change(anna, chief, settings):
    change = {"password": "Anna-New-Secret-42", "current_password": PASSWORD}
    assert put(signed_in(anna["first"]), anna["user"], **change).status_code == 200


def password_set_by_another(anna, chief, settings):
    assert put(chief, anna["user"], password="Chief-Chose-This-43").status_code == 200


def block(anna, chief, settings):
    assert put(chief, anna["user"], state=State.BLOCKED).status_code == 200


def block_then_unblock(anna, chief, settings):
    block(anna, chief, settings)
    assert put(chief, anna["user"], state=State.ACTIVE).status_code == 200


def inactivate(anna, chief, settings):
    assert put(chief, anna["user"], state=State.INACTIVE).status_code == 200


def idle(anna, chief, settings):
    age(anna["second"], last_used=settings.BROKER_TOKEN_IDLE + 1)


def lifetime(anna, chief, settings):
    age(anna["second"], created=settings.BROKER_TOKEN_LIFETIME + 1, last_used=0)


def logout(anna, chief, settings):
    assert signed_in(anna["second"]).post("/api/auth/logout").status_code == 204


def end_one(anna, chief, settings):
    second = token_of(anna["second"])
    assert signed_in(anna["first"]).delete("%s%d/" % (SESSIONS, second.pk)).status_code == 204


def end_all_others(anna, chief, settings):
    assert signed_in(anna["first"]).delete(SESSIONS).status_code == 204


def end_a_users_sessions(anna, chief, settings):
    assert chief.delete(user_url(anna["user"]) + "sessions/").status_code == 204


def set_password_command(anna, chief, settings, monkeypatch):
    monkeypatch.setenv("BROKER_PASSWORD", "Host-Admin-Chose-44")
    call_command("set_password", anna["user"].manager.name, "anna", stdout=open("/dev/null", "w"))


def comments_changed(anna, chief, settings):
    assert put(chief, anna["user"], comments="nothing that ends sessions").status_code == 200


# event: (first alive, second alive) afterwards
EVENTS = {
    own_password_change: (True, False),
    password_set_by_another: (False, False),
    block: (False, False),
    block_then_unblock: (False, False),
    inactivate: (False, False),
    idle: (True, False),
    lifetime: (True, False),
    logout: (True, False),
    end_one: (True, False),
    end_all_others: (True, False),
    end_a_users_sessions: (False, False),
    set_password_command: (False, False),
    comments_changed: (True, True),
}


@pytest.mark.parametrize("event, alive", EVENTS.items(), ids=[event.__name__ for event in EVENTS])
def test_the_events_that_end_sessions(anna, chief, settings, monkeypatch, event, alive):
    if event is set_password_command:
        event(anna, chief, settings, monkeypatch)
    else:
        event(anna, chief, settings)
    statuses = [signed_in(anna[key]).get("/api/auth/me").status_code for key in ("first", "second")]
    assert statuses == [200 if stays else 401 for stays in alive]
    if event not in (idle, lifetime):
        # Ended tokens are gone, not only refused: nothing can bring them back.
        assert AuthToken.objects.filter(user=anna["user"]).count() == sum(alive)


# event: (operator, which) of the audit entry of the sessions ended
AUDITED = {
    own_password_change: ("anna", "others"),
    password_set_by_another: ("chief", "all"),
    block: ("chief", "all"),
    inactivate: ("chief", "all"),
    logout: ("anna", "one"),
    end_one: ("anna", "one"),
    end_all_others: ("anna", "others"),
    end_a_users_sessions: ("chief", "all"),
}


@pytest.mark.parametrize("event, entry", AUDITED.items(), ids=[event.__name__ for event in AUDITED])
def test_sessions_ended_are_in_the_audit_trail_by_whom_and_whose(anna, chief, settings, event, entry):
    event(anna, chief, settings)
    (recorded,) = AuditEvent.objects.filter(action=AuditEvent.SESSIONS_ENDED_ACTION)
    operator, which = entry
    assert (recorded.operator, recorded.object_class, recorded.object_id, recorded.object_name) == (
        operator,
        "User",
        anna["user"].uuid,
        "anna",
    )
    assert recorded.object_type == which and recorded.route.split()[0] in ("PUT", "POST", "DELETE")
    listed = chief.get("/api/webui/audit/", {"action": "sessions_ended"}).json()["results"]
    assert [entry["object_name"] for entry in listed] == ["anna"]


def test_a_change_that_ends_nothing_records_nothing(anna, chief, settings):
    comments_changed(anna, chief, settings)
    assert not AuditEvent.objects.filter(action=AuditEvent.SESSIONS_ENDED_ACTION).exists()


def test_the_listing_shows_ones_own_live_sessions_newest_first(anna, make_client, settings):
    make_client(superuser=True)  # someone else's session, not listed
    third = AuthToken.issue(anna["user"], "10.0.0.3")
    age(third, last_used=settings.BROKER_TOKEN_IDLE + 1)  # idle: not listed
    answer = signed_in(anna["first"]).get(SESSIONS)
    assert answer.status_code == 200
    listed = answer.json()
    first, second = token_of(anna["first"]), token_of(anna["second"])
    assert [entry["id"] for entry in listed] == [second.pk, first.pk]
    assert listed[1] == {
        "id": first.pk,
        "created": first.created.isoformat().replace("+00:00", "Z"),
        "last_used": first.last_used.isoformat().replace("+00:00", "Z"),
        "client_ip": "10.0.0.1",
        "current": True,
    }
    assert [entry["current"] for entry in listed] == [False, True]


def test_sign_in_records_the_client_address(make_user, domain):
    make_user("op", password=PASSWORD, is_admin=True, is_superuser=True)
    body = {"domain": domain.name, "username": "op", "password": PASSWORD}
    key = APIClient().post("/api/auth/login", body, format="json", REMOTE_ADDR="192.0.2.7").json()["token"]
    token = token_of(key)
    assert token.client_ip == "192.0.2.7" and token.last_used == token.created


def test_use_is_stamped_at_most_once_a_minute(anna, django_assert_num_queries):
    client = signed_in(anna["first"])
    with django_assert_num_queries(2):  # the token with its user, then the sessions
        client.get(SESSIONS)
    stamped = token_of(anna["first"]).last_used
    age(anna["first"], last_used=61)
    with django_assert_num_queries(3):  # and one stamp
        client.get(SESSIONS)
    assert token_of(anna["first"]).last_used > stamped - datetime.timedelta(seconds=1)
    with django_assert_num_queries(2):
        client.get(SESSIONS)


def test_an_active_session_outlives_the_idle_limit(anna, settings):
    """Each use moves the idle limit on: a session used every few minutes lasts."""
    client = signed_in(anna["first"])
    for _ in range(3):
        age(anna["first"], created=settings.BROKER_TOKEN_IDLE // 2, last_used=settings.BROKER_TOKEN_IDLE // 2)
        assert client.get("/api/auth/me").status_code == 200
    assert timezone.now() - token_of(anna["first"]).created > datetime.timedelta(seconds=settings.BROKER_TOKEN_IDLE)


def test_another_operators_session_is_404_and_stays(anna, chief):
    chiefs = AuthToken.objects.get(user=chief.operator)
    assert signed_in(anna["first"]).delete("%s%d/" % (SESSIONS, chiefs.pk)).status_code == 404
    assert chief.get("/api/auth/me").status_code == 200


def test_ending_the_current_session_by_its_number_signs_out(anna):
    first = token_of(anna["first"])
    client = signed_in(anna["first"])
    assert client.delete("%s%d/" % (SESSIONS, first.pk)).status_code == 204
    assert client.get("/api/auth/me").status_code == 401


def end_all_of(client, user, key):
    return client.delete(user_url(user) + "sessions/")


def end_the_one(client, user, key):
    return client.delete("%ssessions/%d/" % (user_url(user), token_of(key).pk))


@pytest.mark.parametrize("end", [end_all_of, end_the_one])
@pytest.mark.parametrize(
    "target, status",
    [("higher", 403), ("lower", 204), ("superuser", 403), ("itself", 204)],
)
def test_a_users_sessions_end_under_the_higher_rights_rule(anna, make_user, make_role, target, status, end):
    users = {
        "higher": make_user("higher", is_admin=True, roles=[make_role(*P)]),
        "lower": make_user("lower", is_admin=True, roles=[make_role(P.AUTHENTICATOR_VIEW)]),
        "superuser": make_user("root", is_admin=True, is_superuser=True),
        "itself": anna["user"],
    }
    user = users[target]
    key = AuthToken.issue(user)
    client = signed_in(anna["first"])
    listing = client.get(user_url(user) + "sessions/")
    assert listing.status_code == (403 if status == 403 else 200)
    answer = end(client, user, key)
    assert answer.status_code == status
    assert (signed_in(key).get("/api/auth/me").status_code == 200) == (status == 403)
    if status == 403:
        assert answer.json() == listing.json() == {"detail": HIGHER_RIGHTS}
        assert not AuditEvent.objects.filter(action=AuditEvent.SESSIONS_ENDED_ACTION).exists()


def test_a_users_sessions_are_listed_and_ended_one_at_a_time(anna, chief, make_user):
    """The listing shows who signed in from where, never a key; ending one leaves the others."""
    user = make_user("bob", is_admin=True)
    older, newer = AuthToken.issue(user, "10.0.0.5"), AuthToken.issue(user, "10.0.0.6")
    age(older, created=60)
    age(AuthToken.issue(user, "10.0.0.7"), last_used=3 * 24 * 3600)  # idle past its limit: ended
    listed = chief.get(user_url(user) + "sessions/").json()
    assert [(entry["id"], entry["client_ip"]) for entry in listed] == [
        (token_of(newer).pk, "10.0.0.6"),
        (token_of(older).pk, "10.0.0.5"),
    ]
    assert set(listed[0]) == {"id", "created", "last_used", "client_ip"}
    assert chief.delete("%ssessions/%d/" % (user_url(user), token_of(older).pk)).status_code == 204
    assert signed_in(older).get("/api/auth/me").status_code == 401
    assert signed_in(newer).get("/api/auth/me").status_code == 200
    (entry,) = AuditEvent.objects.filter(action=AuditEvent.SESSIONS_ENDED_ACTION)
    assert (entry.operator, entry.object_name, entry.object_type) == ("chief", "bob", "one")
    # a session of another user is not found through this user's route
    assert chief.delete("%ssessions/%d/" % (user_url(user), token_of(anna["first"]).pk)).status_code == 404


def test_a_users_sessions_need_user_management(make_client, make_user, domain):
    viewer = make_client(P.AUTHENTICATOR_VIEW, P.USER_ROLES_MANAGE)
    user = make_user("plain")
    AuthToken.issue(user)
    assert viewer.delete(user_url(user) + "sessions/").status_code == 403
    assert AuthToken.objects.filter(user=user).exists()


def test_a_user_of_another_domain_is_404(chief, make_user, make_domain, domain):
    stranger = make_user("stranger", manager=make_domain("Other"))
    url = "/api/webui/authenticatiors/%s/users/%s/sessions/" % (domain.uuid, stranger.uuid)
    assert chief.delete(url).status_code == 404


def test_the_retention_command_deletes_expired_tokens(anna, settings, capsys):
    age(anna["second"], last_used=settings.BROKER_TOKEN_IDLE + 1)
    old = AuthToken.issue(anna["user"])
    age(old, created=settings.BROKER_TOKEN_LIFETIME + 1, last_used=0)
    call_command("prune_audit", "--dry-run")
    assert "2 sign-in tokens have expired." in capsys.readouterr().out
    assert AuthToken.objects.filter(user=anna["user"]).count() == 3
    call_command("prune_audit")
    assert "Removed 2 expired sign-in tokens." in capsys.readouterr().out
    assert list(AuthToken.objects.filter(user=anna["user"])) == [token_of(anna["first"])]


@pytest.mark.parametrize("text", ["299", "", "ten", "-1", "１８００"])
def test_the_idle_limit_must_be_whole_seconds_of_at_least_five_minutes(text):
    with pytest.raises(ImproperlyConfigured):
        token_idle_seconds(text, 300)
    assert token_idle_seconds("300", 300) == 300


def test_the_upgrade_ends_the_tokens_that_blocked_users_held(make_user):
    """Before sessions, a blocked user's tokens were only refused; the migration deletes them."""
    from django.apps import apps

    migration = importlib.import_module("orbalt.migrations.0005_authtoken_sessions")
    kept = AuthToken.issue(make_user("active"))
    for state in (State.BLOCKED, State.INACTIVE):
        AuthToken.issue(make_user(state=state))
    migration.end_tokens_of_users_who_may_not_sign_in(apps, None)
    assert list(AuthToken.objects.all()) == [token_of(kept)]
