"""Sign-in limits hold back guessing without letting strangers lock an account out."""

import pytest
from rest_framework.test import APIClient
from rest_framework.throttling import SimpleRateThrottle

from orbalt.api.throttling import LoginAccountFailureThrottle

LOGIN = "/api/auth/login"
PASSWORD = "Correct-Horse-19"


@pytest.fixture
def admin(make_user):
    return make_user("admin", password=PASSWORD, is_admin=True, is_superuser=True)


def login(address, password=PASSWORD, username="admin"):
    body = {"domain": "Main", "username": username, "password": password}
    return APIClient().post(LOGIN, body, format="json", REMOTE_ADDR=address)


def statuses(address, count, **fields):
    return [login(address, **fields).status_code for _ in range(count)]


def test_failures_from_one_address_hold_back_only_that_address(admin):
    assert statuses("10.0.0.1", 6, password="guess") == [401] * 5 + [429]
    held_back = login("10.0.0.1")
    assert held_back.status_code == 429 and int(held_back["Retry-After"]) > 0
    assert login("10.0.0.2").status_code == 200, "the owner, from an address that has not failed"


def test_successes_do_not_count_as_failures(admin, monkeypatch):
    monkeypatch.setitem(SimpleRateThrottle.THROTTLE_RATES, "login_account_successes", "10/min")
    assert statuses("10.0.0.1", 6) == [200] * 6
    assert statuses("10.0.0.1", 4, password="typo") == [401] * 4


def test_attempts_from_one_address_stay_limited(admin):
    answers = [login("10.0.0.1", username="user%d" % index).status_code for index in range(10)]
    assert answers == [401] * 10
    assert login("10.0.0.1").status_code == 429, "even the right password, once the address used its attempts"
    assert login("10.0.0.2").status_code == 200


def test_failures_from_many_addresses_are_no_lock_out_at_the_default_level(admin):
    for host in range(1, 7):
        assert statuses("10.0.1.%d" % host, 5, password="guess") == [401] * 5
    assert login("10.0.2.1").status_code == 200


def test_failures_on_one_account_from_all_addresses_are_limited(admin, monkeypatch):
    monkeypatch.setattr(LoginAccountFailureThrottle, "rate", "3/hour", raising=False)
    assert [login("10.0.1.%d" % host, password="guess").status_code for host in range(1, 4)] == [401] * 3
    assert login("10.0.2.1").status_code == 429
    assert login("10.0.2.1", username="someone else").status_code == 401, "other accounts go on"
