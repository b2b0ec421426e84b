"""The Roles and Sessions screens and a user's end-sessions button, in headless Chromium on the demo data;
both screens are also checked with axe-core."""

import json
import re
import urllib.error
import urllib.request

import pytest
import test_frontend_browser as frontend
import test_page_a11y_browser as a11y

from tolvan.models import Authenticator, Role, User

expect = frontend.expect
sign_in = frontend.sign_in
OPERATORS, PASSWORDS = frontend.OPERATORS, frontend.PASSWORDS

# the administration page's fixtures: Chromium, the demo data, a fresh page on the live server
browser, demo, page = frontend.browser, frontend.demo, frontend.page

# The impacts of the violations these screens are held to.
SERIOUS = ("critical", "serious")


def call(page, method, path, token=None, body=None):
    """One API call beside the browser's; gives back the status and the decoded answer."""
    request = urllib.request.Request(page.base + path, method=method)
    request.add_header("Accept", "application/json")
    if token:
        request.add_header("Authorization", "Token " + token)
    data = None
    if body is not None:
        data = json.dumps(body).encode()
        request.add_header("Content-Type", "application/json")
    try:
        with urllib.request.urlopen(request, data) as answer:
            text = answer.read()
            return answer.status, json.loads(text) if text else None
    except urllib.error.HTTPError as error:
        return error.code, None


def session_of(page, username):
    """A session of its own for `username`, made by a real sign-in: its token."""
    status, answer = call(
        page,
        "POST",
        "/api/auth/login",
        body={"domain": OPERATORS, "username": username, "password": PASSWORDS[username]},
    )
    assert status == 200
    return answer["token"]


def signed_in(page, token):
    return call(page, "GET", "/api/auth/me", token)[0] == 200


@pytest.fixture(autouse=True)
def axe_in_every_document(page):
    """axe-core comes into every document before the page's own scripts: the page's content security
    policy refuses a script added to it later."""
    if not a11y.AXE.exists():
        pytest.fail("axe-core is not installed (make build)")
    page.add_init_script(path=str(a11y.AXE))


def row_action(page, row, name):
    """Choose `name` in the row's menu."""
    row.get_by_role("button", name="Actions").click()
    page.get_by_role("menuitem", name=name).click()


def test_roles_created_changed_refused_and_deleted(page):
    sign_in(page, "admin")
    page.get_by_role("navigation", name="Main menu").get_by_role("link", name="Roles").click()
    table = page.get_by_role("grid", name="Roles")
    expect(table.get_by_role("row", name=re.compile("^Full administration"))).to_be_visible()
    assert a11y.violations(page, impacts=SERIOUS) == []

    page.get_by_role("button", name="New role").click()
    dialog = page.get_by_role("dialog")
    # every code is offered with its meaning, as the API words it
    expect(dialog.get_by_role("checkbox")).to_have_count(6)
    expect(dialog).to_contain_text("authenticator_view")
    assert a11y.violations(page, impacts=SERIOUS) == []
    page.fill("#role-name", "Night desk")
    page.locator("#role-permission-authenticator_view").check()
    page.locator("#role-permission-provider_view").check()
    dialog.get_by_role("button", name="Create").click()
    expect(page.get_by_test_id("notification")).to_contain_text("Role Night desk created.")
    row = table.get_by_role("row", name=re.compile("^Night desk"))
    expect(row).to_contain_text("provider_view")
    assert sorted(Role.objects.get(name="Night desk").permissions) == ["authenticator_view", "provider_view"]

    # a name taken by another role: the API's 400 is shown at the field, and nothing changes
    row_action(page, row, "Change")
    expect(page.locator("#role-name")).to_have_value("Night desk")
    expect(page.locator("#role-permission-provider_view")).to_be_checked()
    page.fill("#role-name", "Viewer")
    page.get_by_role("dialog").get_by_role("button", name="Save").click()
    expect(page.get_by_test_id("error-name")).to_be_visible()
    expect(page.get_by_role("dialog")).to_be_visible()
    assert Role.objects.filter(name="Night desk").exists()

    page.fill("#role-name", "Night crew")
    page.locator("#role-permission-provider_view").uncheck()
    page.locator("#role-permission-deployed_service_view").check()
    page.get_by_role("dialog").get_by_role("button", name="Save").click()
    expect(page.get_by_test_id("notification").last).to_contain_text("Role Night crew saved.")
    row = table.get_by_role("row", name=re.compile("^Night crew"))
    expect(row).to_contain_text("deployed_service_view")
    role = Role.objects.get(name="Night crew")
    assert sorted(role.permissions) == ["authenticator_view", "deployed_service_view"]

    row_action(page, row, "Delete")
    page.get_by_role("dialog").get_by_role("button", name="Delete").click()
    # the dialog closes once the deletion is answered
    expect(page.get_by_role("dialog")).to_have_count(0)
    expect(table.get_by_role("row", name=re.compile("^Night crew"))).to_have_count(0)
    expect(page.get_by_test_id("notification").last).to_contain_text("Role Night crew deleted.")
    assert not Role.objects.filter(pk=role.pk).exists()


def test_roles_are_only_shown_to_an_operator_without_the_roles_right(page):
    sign_in(page, "helpdesk")
    page.get_by_role("navigation", name="Main menu").get_by_role("link", name="Roles").click()
    table = page.get_by_role("grid", name="Roles")
    expect(table.get_by_role("row", name=re.compile("^Help desk"))).to_be_visible()
    expect(page.get_by_role("button", name="New role")).to_have_count(0)
    expect(table.get_by_role("button", name="Actions")).to_have_count(0)


def test_a_role_manager_is_offered_only_its_own_codes(page, monkeypatch):
    codes = ["authenticator_view", "authenticator_user_manage", "user_roles_manage"]
    keeper = User(name="keeper", manager=Authenticator.objects.get(name=OPERATORS), is_admin=True)
    keeper.set_password("keeper-pass-1")
    keeper.save()
    keeper.roles.set([Role.objects.create(name="Keepers", permissions=codes)])
    monkeypatch.setitem(PASSWORDS, "keeper", "keeper-pass-1")
    sign_in(page, "keeper", "/admin2/roles")
    table = page.get_by_role("grid", name="Roles")
    full = table.get_by_role("row", name=re.compile("^Full administration"))
    expect(full).to_contain_text("Beyond your own rights")
    expect(full.get_by_role("button", name="Actions")).to_have_count(0)
    expect(table.get_by_role("row", name=re.compile("^Keepers")).get_by_role("button", name="Actions")).to_be_visible()

    page.get_by_role("button", name="New role").click()
    for code in codes:
        expect(page.locator("#role-permission-" + code)).to_be_enabled()
    for code in ("authenticator_group_manage", "deployed_service_view", "provider_view"):
        expect(page.locator("#role-permission-" + code)).to_be_disabled()
    page.fill("#role-name", "Desk viewers")
    page.locator("#role-permission-authenticator_view").check()
    page.get_by_role("dialog").get_by_role("button", name="Create").click()
    expect(
        table.get_by_role("row", name=re.compile("^Desk viewers")).get_by_role("button", name="Actions")
    ).to_be_visible()
    assert Role.objects.get(name="Desk viewers").permissions == ["authenticator_view"]


def test_sessions_end_one_then_all_others(page):
    sign_in(page, "admin")
    first, second = session_of(page, "admin"), session_of(page, "admin")
    page.get_by_role("navigation", name="Main menu").get_by_role("link", name="Sessions").click()
    table = page.get_by_role("grid", name="Sessions")
    expect(table.locator("tbody tr")).to_have_count(3)
    expect(table.get_by_text("This session")).to_have_count(1)
    expect(table.locator("tbody")).to_contain_text("127.0.0.1")
    assert a11y.violations(page, impacts=SERIOUS) == []

    ends = table.get_by_role("button", name="End")
    expect(ends).to_have_count(2)
    ends.first.click()
    expect(page.get_by_role("dialog")).to_contain_text("127.0.0.1")
    page.get_by_role("dialog").get_by_role("button", name="End").click()
    expect(table.locator("tbody tr")).to_have_count(2)
    assert [signed_in(page, first), signed_in(page, second)].count(True) == 1

    page.get_by_role("button", name="End all other sessions").click()
    dialog = page.get_by_role("dialog")
    expect(dialog).to_contain_text("1 other sessions")
    assert a11y.violations(page, impacts=SERIOUS) == []
    dialog.get_by_role("button", name="End all other sessions").click()
    expect(table.locator("tbody tr")).to_have_count(1)
    expect(table.get_by_text("This session")).to_have_count(1)
    expect(page.get_by_role("button", name="End all other sessions")).to_be_disabled()
    assert not signed_in(page, first) and not signed_in(page, second)
    assert User.objects.get(name="admin").tokens.count() == 1
    # the page itself is still signed in, and speaks Russian too
    page.reload()
    expect(table.locator("tbody tr")).to_have_count(1)
    page.get_by_role("button", name="RU").click()
    expect(page.get_by_role("heading", name="Сеансы")).to_be_visible()
    expect(page.get_by_role("button", name="Завершить все другие сеансы")).to_be_disabled()
    expect(page.get_by_role("grid", name="Сеансы").get_by_text("Этот сеанс")).to_be_visible()


def test_ending_a_users_sessions_and_a_refusal(page):
    helpdesk = User.objects.get(name="helpdesk")
    admin = User.objects.get(name="admin")
    token = session_of(page, "helpdesk")
    sign_in(page, "admin", "/admin2/auth-domains/%s/users/%s" % (helpdesk.manager.uuid, helpdesk.uuid))
    page.get_by_role("button", name="End sessions").click()
    dialog = page.get_by_role("dialog")
    expect(dialog).to_contain_text("End every session of helpdesk?")
    dialog.get_by_role("button", name="End sessions").click()
    expect(page.get_by_text("Every session of helpdesk has ended.")).to_be_visible()
    assert not signed_in(page, token)
    assert helpdesk.tokens.count() == 0

    # the help desk may manage users, but is not offered to end the sessions of an operator with more
    # rights (the API would refuse it)
    page.get_by_role("button", name="Sign out").click()
    token = session_of(page, "admin")
    sign_in(page, "helpdesk", "/admin2/auth-domains/%s/users/%s" % (admin.manager.uuid, admin.uuid))
    expect(page.get_by_test_id("user-otp")).to_be_visible()
    frontend.quiet(page)
    expect(page.get_by_test_id("user-sessions")).to_have_count(0)
    expect(page.get_by_role("button", name="End sessions")).to_have_count(0)
    assert signed_in(page, token)
