"""Device cookies are tied to the password they were issued under and bounded per account; successful
sign-ins are bounded per account, a device cookie's included."""

import json

import pytest
from django.core.management import call_command
from rest_framework.test import APIClient
from rest_framework.throttling import SimpleRateThrottle

from orbalt.api.device_cookie import COOKIE_NAME
from orbalt.models import SignInDevice

PASSWORD = "Owner-Password-21"
NEW_PASSWORD = "Another-Password-22"


@pytest.fixture
def owner(make_user):
    return make_user("owner", password=PASSWORD, is_admin=True, is_superuser=True)


def login(address, password=PASSWORD, device=None):
    client = APIClient()
    if device is not None:
        client.cookies[COOKIE_NAME] = device
    body = {"domain": "Main", "username": "owner", "password": password}
    return client.post("/api/auth/login", body, format="json", REMOTE_ADDR=address)


def device_cookie(address="10.8.9.9", device=None, password=PASSWORD):
    answer = login(address, password=password, device=device)
    assert answer.status_code == 200
    return answer.cookies[COOKIE_NAME].value


def lock_out():
    assert [login("10.8.0.%d" % n, password="guess").status_code for n in (1, 2, 3)] == [401] * 3


def user_url(user):
    return "/api/webui/authenticatiors/%s/users/%s/" % (user.manager.uuid, user.uuid)


def reset_by_an_operator(owner, make_client, monkeypatch):
    body = json.dumps({"name": "owner", "password": NEW_PASSWORD})
    assert make_client(superuser=True).put(user_url(owner), body, content_type="application/json").status_code == 200


def changed_by_the_owner(owner, make_client, monkeypatch):
    body = json.dumps({"name": "owner", "password": NEW_PASSWORD, "current_password": PASSWORD})
    answer = make_client(user=owner).put(user_url(owner), body, content_type="application/json")
    assert answer.status_code == 200


def set_on_the_host(owner, make_client, monkeypatch):
    monkeypatch.setenv("BROKER_PASSWORD", NEW_PASSWORD)
    call_command("set_password", "Main", "owner")


@pytest.mark.parametrize(
    "change", [reset_by_an_operator, changed_by_the_owner, set_on_the_host], ids=["reset", "own change", "command"]
)
def test_a_changed_password_voids_every_device_cookie(small_account_limit, owner, make_client, monkeypatch, change):
    devices = [device_cookie("10.8.9.%d" % n) for n in (1, 2)]
    change(owner, make_client, monkeypatch)
    lock_out()
    for device in devices:
        # The cookie no longer lifts the lock-out, even with the new password.
        assert login("10.8.1.1", password=NEW_PASSWORD, device=device).status_code == 429


def test_a_browser_that_signs_in_again_keeps_its_device(owner):
    first = device_cookie()
    again = device_cookie(device=first)
    assert SignInDevice.objects.filter(user=owner).count() == 1
    assert device_cookie(device=again) and SignInDevice.objects.filter(user=owner).count() == 1


def test_an_account_keeps_a_few_devices_the_least_recently_used_dropped(
    small_account_limit, owner, settings, monkeypatch
):
    monkeypatch.setitem(SimpleRateThrottle.THROTTLE_RATES, "login_account_successes", "10/min")
    settings.BROKER_DEVICE_COOKIES_PER_ACCOUNT = 2
    oldest, middle = device_cookie("10.8.9.1"), device_cookie("10.8.9.2")
    device_cookie("10.8.9.2", device=middle)  # used again: now the most recent
    newest = device_cookie("10.8.9.3")
    assert SignInDevice.objects.filter(user=owner).count() == 2
    lock_out()
    assert login("10.8.1.1", device=oldest).status_code == 429, "dropped"
    assert login("10.8.1.2", device=middle).status_code == 200
    assert login("10.8.1.3", device=newest).status_code == 200


def test_devices_past_the_first_share_one_failure_allowance(small_account_limit, owner):
    first, second, third = (device_cookie("10.8.9.%d" % n) for n in (1, 2, 3))
    lock_out()
    # Five failures a minute for the first device, five for all the others together.
    assert [login("10.8.2.1", password="typo", device=second).status_code for _ in range(5)] == [401] * 5
    assert login("10.8.2.2", device=third).status_code == 429
    assert login("10.8.2.3", device=first).status_code == 200


@pytest.mark.parametrize("with_device", [False, True], ids=["without a device cookie", "with one"])
def test_successful_sign_ins_are_bounded_per_account(owner, monkeypatch, with_device):
    monkeypatch.setitem(SimpleRateThrottle.THROTTLE_RATES, "login_account_successes", "3/hour")
    device = device_cookie() if with_device else None
    made = 1 if with_device else 0
    statuses = [login("10.8.3.%d" % n, device=device).status_code for n in range(5 - made)]
    assert statuses == [200] * (3 - made) + [429] * 2
    held_back = login("10.8.3.9", device=device)
    assert held_back.status_code == 429 and int(held_back["Retry-After"]) > 0
