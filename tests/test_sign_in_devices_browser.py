"""The administration page keeps its device cookie: the browser that signed in before still signs
in while strangers' failures hold the account back; a new browser does not."""

import os
import re

import pytest
from django.core.cache import cache
from django.db import connections
from rest_framework.test import APIClient

from orbalt.admin2_urls import INDEX
from tolvan.models import Authenticator, User

sync_api = pytest.importorskip("playwright.sync_api")
expect = sync_api.expect

PASSWORD = "admin-pass-1"


@pytest.fixture
def chromium(chromium_path, monkeypatch):
    if not INDEX.exists():
        pytest.fail("the front end is not built (make build)")
    # Playwright's synchronous API runs an event loop in this thread.
    monkeypatch.setenv("DJANGO_ALLOW_ASYNC_UNSAFE", "true")
    args = ["--no-sandbox"] if hasattr(os, "geteuid") and os.geteuid() == 0 else []
    with sync_api.sync_playwright() as playwright:
        browser = playwright.chromium.launch(executable_path=chromium_path, headless=True, args=args)
        yield browser
        browser.close()


@pytest.fixture
def operator(transactional_db):
    cache.clear()
    user = User(name="admin", manager=Authenticator.objects.create(name="Operators"), is_admin=True, is_superuser=True)
    user.set_password(PASSWORD)
    user.save()
    yield user
    cache.clear()


def signed_in(context, base):
    """A new tab of the browser `context` (its own session storage, the context's cookies) after
    filling in the sign-in form."""
    page = context.new_page()
    page.set_default_timeout(15000)
    page.goto(base + "/admin2/login")
    page.fill("#sign-in-domain", "Operators")
    page.fill("#sign-in-username", "admin")
    page.fill("#sign-in-password", PASSWORD)
    page.click("button[type=submit]")
    return page


def test_the_browser_that_signed_in_before_passes_a_lock_out(chromium, live_server, operator):
    known = chromium.new_context(locale="en-GB")
    expect(signed_in(known, live_server.url).get_by_test_id("operator")).to_be_visible()
    (cookie,) = [cookie for cookie in known.cookies() if cookie["name"] == "broker_device"]
    assert (cookie["path"], cookie["httpOnly"], cookie["sameSite"]) == ("/api/auth/login", True, "Strict")

    for n in range(100):  # strangers, 5 each from 20 addresses
        body = {"domain": "Operators", "username": "admin", "password": "guess-%d" % n}
        answer = APIClient().post("/api/auth/login", body, format="json", REMOTE_ADDR="10.1.0.%d" % (n // 5))
        assert answer.status_code == 401
    # These calls ran beside Playwright's event loop, on a connection of their own context that the
    # test database's teardown would not close.
    connections.close_all()

    stranger = signed_in(chromium.new_context(locale="en-GB"), live_server.url)
    expect(stranger.get_by_test_id("sign-in-error")).to_contain_text(re.compile(r"Too many attempts"))
    expect(signed_in(known, live_server.url).get_by_test_id("operator")).to_be_visible()
