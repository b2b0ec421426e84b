"""The page asks for the current password where the second factor is set up or turned off and where
operators change their own password, in headless Chromium on the demo data; every state is checked
with axe-core for violations of any impact."""

import re

import pyotp
import pytest
import test_frontend_browser as frontend
import test_identity_browser as identity
import test_page_a11y_browser as a11y

from orbalt import second_factor
from orbalt.models import SecondFactor
from tolvan.models import User

expect = frontend.expect
sign_in = frontend.sign_in
OPERATORS, PASSWORDS = frontend.OPERATORS, frontend.PASSWORDS

# the administration page's fixtures: Chromium, the demo data, a fresh page on the live server
browser, demo, page = frontend.browser, frontend.demo, frontend.page


@pytest.fixture(autouse=True)
def axe_in_every_document(page, settings):
    settings.BROKER_OTP_KEY = "the second factor's key of the browser tests"
    if not a11y.AXE.exists():
        pytest.fail("axe-core is not installed (make build)")
    page.add_init_script(path=str(a11y.AXE))


def operator(name):
    return User.objects.get(name=name, manager__name=OPERATORS)


def test_setting_up_the_factor_asks_for_the_password(page):
    sign_in(page, "admin")
    page.get_by_role("link", name="Two-factor sign-in").click()
    expect(page.get_by_role("button", name="Set up two-factor sign-in")).to_be_disabled()
    assert a11y.violations(page) == []
    page.fill("#otp-password", "not the password")
    page.get_by_role("button", name="Set up two-factor sign-in").click()
    error = page.get_by_test_id("otp-error")
    expect(error).to_contain_text("The password is wrong")
    expect(error.locator("xpath=..")).to_be_focused()
    assert a11y.violations(page) == []
    assert not SecondFactor.objects.filter(user=operator("admin")).exists(), "no secret offered"
    page.fill("#otp-password", PASSWORDS["admin"])
    page.get_by_role("button", name="Set up two-factor sign-in").click()
    secret = page.get_by_test_id("otp-secret").inner_text()
    page.fill("#otp-code", pyotp.TOTP(secret).now())
    page.get_by_role("button", name="Confirm").click()
    expect(page.get_by_test_id("otp-enabled")).to_be_visible()
    expect(page.get_by_text("Your other sessions were ended.")).to_be_visible()
    assert a11y.violations(page) == []


def test_turning_the_factor_off_asks_for_the_password_and_a_code(page):
    admin = operator("admin")
    secret, _ = second_factor.start_enrolment(admin)
    codes = second_factor.confirm_enrolment(admin, pyotp.TOTP(secret).now())
    sign_in_with_code = {"otp": codes[0]}
    page.goto(page.base + "/admin2/")
    page.fill("#sign-in-domain", OPERATORS)
    page.fill("#sign-in-username", "admin")
    page.fill("#sign-in-password", PASSWORDS["admin"])
    page.click("button[type=submit]")
    page.fill("#sign-in-otp", sign_in_with_code["otp"])
    page.click("button[type=submit]")
    expect(page.get_by_test_id("operator")).to_be_visible()
    page.get_by_role("link", name="Two-factor sign-in").click()
    page.fill("#otp-password", "not the password")
    page.fill("#otp-code", codes[1])
    page.get_by_role("button", name="Turn off").click()
    expect(page.get_by_test_id("otp-error")).to_contain_text("The password or the code is wrong")
    assert a11y.violations(page) == []
    assert second_factor.is_active(admin)
    page.fill("#otp-password", PASSWORDS["admin"])
    page.fill("#otp-code", codes[1])
    page.get_by_role("button", name="Turn off").click()
    expect(page.get_by_test_id("notification")).to_contain_text("Two-factor sign-in is off.")
    expect(page.locator("#sign-in-password")).to_be_visible()
    assert not second_factor.is_active(admin)


def open_own_change(page, name):
    user = operator(name)
    page.goto(page.base + "/admin2/auth-domains/%s/users/%s" % (user.manager.uuid, user.uuid))
    page.get_by_role("button", name="Change", exact=True).click()
    return page.get_by_role("dialog")


def test_changing_ones_own_password_asks_for_the_current_one(page):
    sign_in(page, "admin")
    dialog = open_own_change(page, "admin")
    expect(dialog.get_by_label("Current password")).to_be_visible()
    assert a11y.violations(page) == []
    dialog.get_by_label("Password", exact=True).fill("A-New-Password-Of-Mine-1")
    dialog.get_by_label("Current password").fill("not the password")
    dialog.get_by_role("button", name="Save").click()
    current = dialog.get_by_label("Current password")
    expect(current).to_be_focused()
    expect(dialog).to_contain_text("Enter your current password")
    assert a11y.violations(page) == []
    assert operator("admin").check_password(PASSWORDS["admin"])
    dialog.get_by_label("Current password").fill(PASSWORDS["admin"])
    dialog.get_by_role("button", name="Save").click()
    expect(page.get_by_test_id("notification")).to_contain_text("saved")
    assert operator("admin").check_password("A-New-Password-Of-Mine-1")


def test_another_users_form_has_no_current_password(page):
    sign_in(page, "admin")
    dialog = open_own_change(page, "helpdesk")
    expect(dialog.get_by_label("Password", exact=True)).to_be_visible()
    expect(dialog.get_by_label("Current password")).to_have_count(0)
    expect(page).to_have_url(re.compile("/users/"))


def fail_sign_ins(page, username, times):
    for _ in range(times):
        status, _ = identity.call(
            page, "POST", "/api/auth/login", body={"domain": OPERATORS, "username": username, "password": "guess"}
        )
        assert status == 401


def test_an_operator_lifts_a_lock_out_after_confirming(page):
    fail_sign_ins(page, "helpdesk", 5)
    sign_in(page, "admin")
    helpdesk = operator("helpdesk")
    page.goto(page.base + "/admin2/auth-domains/%s/users/%s" % (helpdesk.manager.uuid, helpdesk.uuid))
    state = page.get_by_test_id("user-lock-out")
    expect(state).to_contain_text("5 failed sign-ins")
    state.get_by_role("button", name="Lift the lock-out").click()
    dialog = page.get_by_role("dialog")
    expect(dialog).to_contain_text("Lift the lock-out of helpdesk?")
    assert a11y.violations(page) == []
    dialog.get_by_role("button", name="Lift", exact=True).click()
    expect(page.get_by_test_id("notification")).to_contain_text("The sign-in lock-out of helpdesk is lifted.")
    expect(state).to_have_text("None")
    assert a11y.violations(page) == []
    status, _ = identity.call(
        page,
        "POST",
        "/api/auth/login",
        body={"domain": OPERATORS, "username": "helpdesk", "password": PASSWORDS["helpdesk"]},
    )
    assert status == 200


def test_the_lifting_is_not_offered_beyond_the_operators_rights(page):
    fail_sign_ins(page, "admin", 2)
    sign_in(page, "helpdesk")
    admin = operator("admin")
    page.goto(page.base + "/admin2/auth-domains/%s/users/%s" % (admin.manager.uuid, admin.uuid))
    state = page.get_by_test_id("user-lock-out")
    expect(state).to_contain_text("2 failed sign-ins")
    expect(state.get_by_role("button")).to_have_count(0)
