"""Two-factor sign-in in the administration page, in a real headless Chromium."""

import re
import time

import pyotp
import pytest

# The browser, the demo data and the page are the fixtures of the page's own browser tests.
from test_frontend_browser import OPERATORS, PASSWORDS, browser, demo, page, sign_in  # noqa: F401

from orbalt import second_factor
from tolvan.models import User

expect = pytest.importorskip("playwright.sync_api").expect


@pytest.fixture(autouse=True)
def otp_key(settings):
    settings.BROKER_OTP_KEY = "the second factor's key of the browser tests"


def test_set_up_then_sign_in_with_a_code(page):  # noqa: F811
    sign_in(page, "admin")
    page.get_by_role("link", name="Two-factor sign-in").click()
    page.fill("#otp-password", PASSWORDS["admin"])
    page.get_by_role("button", name="Set up two-factor sign-in").click()
    expect(page.get_by_role("img", name="QR code of the secret")).to_be_visible()
    secret = page.get_by_test_id("otp-secret").inner_text()

    page.fill("#otp-code", "000000" if pyotp.TOTP(secret).now() != "000000" else "111111")
    page.get_by_role("button", name="Confirm").click()
    expect(page.get_by_test_id("otp-error")).to_be_visible()

    page.fill("#otp-code", pyotp.TOTP(secret).now())
    page.get_by_role("button", name="Confirm").click()
    expect(page.get_by_test_id("recovery-codes").locator("li")).to_have_count(10)
    # each code is shown once, in the list
    first_code = page.get_by_test_id("recovery-codes").locator("li").first.inner_text()
    expect(page.get_by_text(first_code)).to_have_count(1)
    page.get_by_role("button", name="Done").click()
    expect(page).to_have_url(re.compile("/admin2/?$"))
    expect(page.get_by_test_id("notification")).to_contain_text("Two-factor sign-in is on.")

    page.get_by_role("button", name="Sign out").click()
    expect(page.get_by_test_id("operator")).to_have_count(0)
    page.goto(page.base + "/admin2/")
    page.fill("#sign-in-domain", OPERATORS)
    page.fill("#sign-in-username", "admin")
    page.fill("#sign-in-password", PASSWORDS["admin"])
    page.click("button[type=submit]")
    # The password was right: the form asks for the code, keeping what was typed.
    expect(page.locator("#sign-in-otp")).to_be_focused()
    # The code of the confirmation was taken; the next step's is accepted one step early.
    page.fill("#sign-in-otp", pyotp.TOTP(secret).at(time.time() + 30))
    page.click("button[type=submit]")
    expect(page.get_by_test_id("operator")).to_be_visible()


def test_an_operator_removes_a_users_second_factor(page):  # noqa: F811
    helpdesk = User.objects.get(name="helpdesk", manager__name=OPERATORS)
    secret, _ = second_factor.start_enrolment(helpdesk)
    assert second_factor.confirm_enrolment(helpdesk, pyotp.TOTP(secret).now())

    sign_in(page, "admin")
    page.goto(page.base + "/admin2/auth-domains/%s/users/%s" % (helpdesk.manager.uuid, helpdesk.uuid))
    expect(page.get_by_test_id("user-otp")).to_contain_text("On")
    page.get_by_role("button", name="Remove the second factor").click()
    page.get_by_role("dialog").get_by_role("button", name="Remove").click()
    expect(page.get_by_test_id("user-otp")).to_have_text(re.compile("^Off"))
    assert not second_factor.is_active(helpdesk)


def test_an_operator_who_must_enrol_is_led_to_the_enrolment(page, settings):  # noqa: F811
    settings.BROKER_OTP_REQUIRED = "superusers"
    sign_in(page, "admin", path="/admin2/audit")
    expect(page).to_have_url(re.compile("/admin2/two-factor$"))
    expect(page.get_by_test_id("otp-enrolment-required")).to_be_visible()
    # the menu offers nothing else until it is set up
    menu = page.get_by_role("navigation", name="Main menu").get_by_role("link")
    expect(menu).to_have_text(["Two-factor sign-in"])

    page.fill("#otp-password", PASSWORDS["admin"])
    page.get_by_role("button", name="Set up two-factor sign-in").click()
    secret = page.get_by_test_id("otp-secret").inner_text()
    page.fill("#otp-code", pyotp.TOTP(secret).now())
    page.get_by_role("button", name="Confirm").click()
    page.get_by_role("button", name="Done").click()
    # once set up, the operator is led on to the dashboard, and the whole menu is there
    expect(page).to_have_url(re.compile("/admin2/?$"))
    expect(page.get_by_test_id("dashboard-card")).to_have_count(4)
    expect(menu.filter(has_text="Audit trail")).to_have_count(1)
