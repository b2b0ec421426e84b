"""Device cookies keep an account open to its own browsers while strangers' failures hold it back,
and a bound on the deployment's password checks refuses cookie-less sign-ins before any hashing."""

import time

import pytest
from django.core import signing
from rest_framework.test import APIClient
from rest_framework.throttling import SimpleRateThrottle

from orbalt.api.device_cookie import COOKIE_NAME, SALT
from orbalt.api.throttling import LoginAccountFailureThrottle, PasswordCheckThrottle, reserved_for_devices

LOGIN = "/api/auth/login"
PASSWORD = "Correct-Horse-19"


@pytest.fixture
def admin(make_user):
    return make_user("admin", password=PASSWORD, is_admin=True, is_superuser=True)


@pytest.fixture
def bounded_password_checks(monkeypatch):
    """3 password checks a minute for the whole deployment, so one in each 20 s; gives the setter of
    the clock, which starts 0.5 s into a slot."""

    def clock_at(moment):
        monkeypatch.setattr(PasswordCheckThrottle, "timer", staticmethod(lambda: moment))

    monkeypatch.setitem(SimpleRateThrottle.THROTTLE_RATES, "login_checks", "3/min")
    clock_at(1000.5)
    return clock_at


def login(address, password=PASSWORD, username="admin", device=None, path=LOGIN):
    client = APIClient()
    if device is not None:
        client.cookies[COOKIE_NAME] = device
    body = {"domain": "Main", "username": username, "password": password}
    return client.post(path, body, format="json", REMOTE_ADDR=address)


def device_cookie(username="admin", address="10.9.9.9"):
    answer = login(address, username=username)
    assert answer.status_code == 200
    return answer.cookies[COOKIE_NAME].value


def lock_out(username="admin", addresses=20, failures=5):
    """Strangers' wrong passwords on the account: `failures` from each of `addresses` addresses."""
    for host in range(1, addresses + 1):
        answers = [login("10.1.0.%d" % host, password="guess", username=username).status_code for _ in range(failures)]
        assert answers == [401] * failures


def test_strangers_lock_out_only_the_browsers_that_never_signed_in(admin):
    owner_device = device_cookie()
    lock_out()  # 100 failures from 20 addresses: the default account limit
    refused = login("10.2.0.1")
    assert refused.status_code == 429 and int(refused["Retry-After"]) > 0
    assert COOKIE_NAME not in refused.cookies
    signed_in = login("10.2.0.1", device=owner_device)
    assert signed_in.status_code == 200 and signed_in.data["token"]
    renewed = signed_in.cookies[COOKIE_NAME].value
    assert signing.loads(renewed, salt=SALT)["device"] == signing.loads(owner_device, salt=SALT)["device"]
    assert login("10.2.0.2", device=renewed).status_code == 200


def backdated(value):
    """The same claim as `value`, signed a day longer ago than device cookies stay valid."""
    from django.conf import settings

    class Backdated(signing.TimestampSigner):
        def timestamp(self):
            return signing.b62_encode(int(time.time()) - settings.BROKER_DEVICE_COOKIE_AGE - 86400)

    return Backdated(salt=SALT).sign_object(signing.loads(value, salt=SALT))


def tampered(value):
    payload, rest = value.split(":", 1)
    return payload[:-1] + ("A" if payload[-1] != "A" else "B") + ":" + rest


def another_accounts(make_user, admin):
    make_user("other", password=PASSWORD)
    return device_cookie("other")


def of_a_deleted_namesake(make_user, admin):
    """A cookie of an earlier user named `admin`, since deleted and made anew."""
    old = device_cookie()
    admin.delete()
    make_user("admin", password=PASSWORD)
    return old


COOKIES = {
    "own": (lambda make_user, admin: device_cookie(), 200),
    "none": (lambda make_user, admin: None, 429),
    "another account's": (another_accounts, 429),
    "of a deleted namesake": (of_a_deleted_namesake, 429),
    "tampered": (lambda make_user, admin: tampered(device_cookie()), 429),
    "expired": (lambda make_user, admin: backdated(device_cookie()), 429),
    "signed for another use": (
        lambda make_user, admin: signing.dumps(signing.loads(device_cookie(), salt=SALT), salt="another"),
        429,
    ),
    "garbage": (lambda make_user, admin: "not a cookie", 429),
}


@pytest.mark.parametrize("cookie, expected", COOKIES.values(), ids=COOKIES.keys())
def test_only_a_genuine_cookie_of_the_account_passes_its_lock_out(make_user, admin, monkeypatch, cookie, expected):
    monkeypatch.setattr(LoginAccountFailureThrottle, "rate", "3/hour", raising=False)
    device = cookie(make_user, admin)
    lock_out(addresses=3, failures=1)
    assert login("10.2.0.1", device=device).status_code == expected


def test_a_renamed_account_does_not_match_its_old_cookie(admin, monkeypatch):
    monkeypatch.setattr(LoginAccountFailureThrottle, "rate", "3/hour", raising=False)
    device = device_cookie()
    admin.name = "chief"
    admin.save()
    lock_out(username="chief", addresses=3, failures=1)
    assert login("10.2.0.1", username="chief", device=device).status_code == 429


def test_each_device_has_its_own_failure_bucket(admin):
    first, second = device_cookie(address="10.9.9.1"), device_cookie(address="10.9.9.2")
    lock_out()
    answers = [login("10.3.0.%d" % n, password="typo", device=first).status_code for n in range(1, 7)]
    assert answers == [401] * 5 + [429], "five failures a minute for one device"
    held_back = login("10.3.0.9", device=first)
    assert held_back.status_code == 429 and int(held_back["Retry-After"]) > 0
    assert login("10.3.0.9", device=second).status_code == 200


def test_device_failures_do_not_count_for_strangers(admin, monkeypatch):
    monkeypatch.setattr(LoginAccountFailureThrottle, "rate", "3/hour", raising=False)
    device = device_cookie()
    assert [login("10.3.0.1", password="typo", device=device).status_code for _ in range(5)] == [401] * 5
    assert login("10.3.0.2").status_code == 200, "the owner's own typos are not a stranger's guesses"


def test_the_address_limit_holds_for_devices_too(admin):
    device = device_cookie()
    assert [login("10.4.0.1", username="user%d" % n).status_code for n in range(10)] == [401] * 10
    assert login("10.4.0.1", device=device).status_code == 429
    assert login("10.4.0.2", device=device).status_code == 200


def test_past_the_deployment_bound_nobody_is_checked_but_devices_keep_their_share(
    admin, bounded_password_checks, hashings, settings
):
    settings.BROKER_LOGIN_CHECK_DEVICE_SHARE = 25  # every fourth slot: 3, 7, ..., 51 of 20 s each
    bounded_password_checks(980.0)
    device = device_cookie()
    bounded_password_checks(1000.5)
    assert login("10.5.0.1", password="guess").status_code == 401, "the check of slot 50"
    assert len(hashings) == 2, "one hashing a check"
    for address, username, cookie in [
        ("10.5.0.2", "admin", None),
        ("10.5.0.3", "nobody", None),
        ("10.5.0.4", "admin", device),
    ]:
        refused = login(address, username=username, device=cookie)
        assert refused.status_code == 429
        assert refused["Retry-After"] == "20", "the rest of the slot"
    assert len(hashings) == 2, "refused before any hashing, a device cookie's attempt too"
    bounded_password_checks(1020.5)
    assert login("10.5.0.5").status_code == 429, "slot 51 is kept for devices"
    assert login("10.5.0.5", device=device).status_code == 200
    assert login("10.5.0.6", device=device).status_code == 429, "one check a slot, devices too"
    assert len(hashings) == 3


def test_the_checks_are_spread_over_the_period(admin, bounded_password_checks, settings):
    settings.BROKER_LOGIN_CHECK_DEVICE_SHARE = 0
    assert [login("10.6.0.%d" % n, password="guess").status_code for n in (1, 2)] == [401, 429]
    bounded_password_checks(1019.9)
    assert login("10.6.0.3").status_code == 429, "still the same third of the minute"
    bounded_password_checks(1020.0)
    assert login("10.6.0.4").status_code == 200


@pytest.mark.parametrize(
    "share, reserved",
    [(0, []), (25, [3, 7, 11]), (50, [1, 3, 5, 7, 9, 11]), (100, list(range(12)))],
)
def test_the_devices_share_is_spread_evenly(share, reserved):
    assert [slot for slot in range(12) if reserved_for_devices(slot, share)] == reserved


@pytest.mark.parametrize("secure", [False, True])
@pytest.mark.parametrize("path", [LOGIN, LOGIN + "/"])
def test_cookie_attributes(admin, settings, secure, path):
    settings.BROKER_DEVICE_COOKIE_SECURE = secure
    cookie = login("10.7.0.1", path=path).cookies[COOKIE_NAME]
    assert cookie["httponly"] is True
    assert cookie["samesite"] == "Strict"
    assert cookie["path"] == LOGIN, "sent to the sign-in path (with or without its slash), nowhere else"
    assert cookie["max-age"] == settings.BROKER_DEVICE_COOKIE_AGE
    assert bool(cookie["secure"]) is secure
    assert "admin" not in signing.b64_decode(cookie.value.split(":")[0].encode()).decode()


@pytest.mark.parametrize("password, status", [("guess", 401), (PASSWORD, 429)])
def test_no_cookie_without_a_sign_in(admin, monkeypatch, password, status):
    monkeypatch.setattr(LoginAccountFailureThrottle, "rate", "3/hour", raising=False)
    if status == 429:
        lock_out(addresses=3, failures=1)
    answer = login("10.8.0.1", password=password)
    assert answer.status_code == status and COOKIE_NAME not in answer.cookies


def test_broker_https_marks_the_cookie_secure(tmp_path):
    import subprocess
    import sys
    from pathlib import Path

    host = Path(__file__).resolve().parents[1] / "host"
    check = "from broker import settings; print(settings.BROKER_DEVICE_COOKIE_SECURE)"
    env = {"PYTHONPATH": str(host), "BROKER_VAR_DIR": str(tmp_path)}
    for https, expected in (("1", "True"), ("0", "False")):
        command = [sys.executable, "-c", check]
        run = subprocess.run(command, env={**env, "BROKER_HTTPS": https}, capture_output=True, text=True)
        assert run.stdout.strip() == expected, run.stderr
