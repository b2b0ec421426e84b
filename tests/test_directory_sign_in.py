"""People of a directory domain sign in with their directory password, under every bound of sign-in."""

import time

import pyotp
import pytest
from directory_server import DirectoryServer, person
from rest_framework.test import APIClient
from rest_framework.throttling import SimpleRateThrottle

from orbalt import second_factor
from orbalt.api.device_cookie import COOKIE_NAME
from orbalt.api.throttling import PasswordCheckThrottle
from orbalt.directory.sync import sync_domain
from tolvan.models import DirectorySource, User

LOGIN = "/api/auth/login"
PASSWORD = "Directory-Pass-42"


@pytest.fixture
def people(directory_domain):
    """anna (in the directory, synced), boris (synced, then gone from the directory), carl (not synced)."""
    tree = directory_domain.tree
    tree.add_person("anna", "Anna", password=PASSWORD)
    tree.add_person("boris", "Boris", password=PASSWORD)
    sync_domain(directory_domain)
    tree.remove_person("boris")
    tree.add_person("carl", "Carl", password=PASSWORD)
    User.objects.filter(manager=directory_domain).update(is_admin=True)
    return directory_domain


def login(domain, username="anna", password=PASSWORD, address="10.9.0.1", client=None, **more):
    body = {"domain": domain.name, "username": username, "password": password, **more}
    return (client or APIClient()).post(LOGIN, body, format="json", REMOTE_ADDR=address)


@pytest.mark.parametrize(
    "username, password, status",
    [
        ("anna", PASSWORD, 200),
        ("anna", "wrong", 401),
        ("anna", "", 400),
        ("boris", PASSWORD, 401),  # a user of the broker whom the directory no longer holds
        ("carl", PASSWORD, 401),  # in the directory, not yet a user: a sync makes it one
        ("nobody", PASSWORD, 401),
        ("*", PASSWORD, 401),  # a name is no filter
        ("anna)(uid=*", PASSWORD, 401),
    ],
)
def test_directory_password(people, username, password, status):
    answer = login(people, username, password)
    assert answer.status_code == status, answer.content
    if status == 200:
        token = answer.json()["token"]
        me = APIClient().get("/api/auth/me", HTTP_AUTHORIZATION="Token " + token)
        assert me.status_code == 200 and me.json()["name"] == "anna"
        assert COOKIE_NAME in answer.cookies


def test_the_broker_keeps_no_password_of_directory_people(people):
    assert login(people).status_code == 200
    assert User.objects.get(manager=people, name="anna").password == ""


@pytest.mark.parametrize("uri", ["ldap://127.0.0.1:1", "ldap://127.0.0.1:9"])
def test_a_directory_down_is_503_and_internal_domains_still_sign_in(people, make_user, domain, uri):
    make_user("local", manager=domain, password=PASSWORD, is_admin=True)
    DirectorySource.objects.filter(domain=people).update(uri=uri)
    started = time.monotonic()
    answer = login(people)
    assert answer.status_code == 503 and "does not answer" in answer.json()["detail"]
    assert time.monotonic() - started < 5
    assert login(domain, "local").status_code == 200


def test_a_directory_that_stops_answering_is_503_within_five_seconds(people, tmp_path, settings):
    """A server that accepts connections and answers nothing (stopped by SIGSTOP)."""
    stalled = DirectoryServer(tmp_path, [person("anna", password=PASSWORD)]).start()
    try:
        DirectorySource.objects.filter(domain=people).update(uri=stalled.uri, user_base="ou=people,dc=example,dc=org")
        stalled.pause()
        started = time.monotonic()
        answer = login(people)
        elapsed = time.monotonic() - started
        assert answer.status_code == 503 and elapsed < 5, (answer.status_code, elapsed)
        stalled.resume()
        assert login(people, address="10.9.0.2").status_code == 200
    finally:
        stalled.stop()


def test_failures_count_in_the_account_limit_and_the_right_password_then_waits(people, monkeypatch):
    monkeypatch.setitem(SimpleRateThrottle.THROTTLE_RATES, "login_failures", "2/min")
    assert [login(people, password="guess").status_code for _ in range(2)] == [401, 401]
    assert login(people).status_code == 429
    assert login(people, address="10.9.0.7").status_code == 200, "another address is not held back"


def test_the_deployment_bound_refuses_before_asking_the_directory(people, monkeypatch):
    monkeypatch.setitem(SimpleRateThrottle.THROTTLE_RATES, "login_checks", "3/min")
    monkeypatch.setattr(PasswordCheckThrottle, "timer", staticmethod(lambda: 1000.5))
    asked = []
    from orbalt.directory import client

    matches = client.password_matches
    monkeypatch.setattr(client, "password_matches", lambda *args: asked.append(1) or matches(*args))
    assert login(people, password="guess").status_code == 401
    assert [login(people, address="10.9.1.%d" % n).status_code for n in range(3)] == [429] * 3
    assert len(asked) == 1


def test_a_device_cookie_signs_in_while_strangers_hold_the_account_back(people, monkeypatch):
    monkeypatch.setitem(SimpleRateThrottle.THROTTLE_RATES, "login_account_failures", "2/hour")
    owner = APIClient()
    assert login(people, client=owner).status_code == 200
    for n in range(2):
        assert login(people, password="guess", address="10.9.2.%d" % n).status_code == 401
    assert login(people, address="10.9.2.9").status_code == 429
    assert login(people, client=owner, address="10.9.0.3").status_code == 200


def test_the_second_factor_is_asked_of_directory_people(people, settings):
    settings.BROKER_OTP_KEY = "a long random text for the tests"
    anna = User.objects.get(manager=people, name="anna")
    secret, _ = second_factor.start_enrolment(anna)
    second_factor.SecondFactor.objects.filter(user=anna).update(active=True)
    answer = login(people)
    assert answer.status_code == 401 and answer.json()["otp_required"] is True
    assert login(people, otp=pyotp.TOTP(secret).now()).status_code == 200
