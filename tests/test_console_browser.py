"""The console as operators reach for it first, in headless Chromium at desktop width and at 390 px: a
user's groups and sessions, only what the operator may do, filters, role holders, what changed,
every change confirmed, dialogs that start on their first field, and toasts clear of Sign out."""

import re

import pytest
import test_frontend_browser as frontend

from orbalt.models import AuditEvent, AuthToken
from tolvan.core.util.State import State
from tolvan.models import Authenticator, Group, Role, User

sync_api = pytest.importorskip("playwright.sync_api")
expect = sync_api.expect

browser, demo = frontend.browser, frontend.demo
OPERATORS, PASSWORDS, quiet = frontend.OPERATORS, frontend.PASSWORDS, frontend.quiet
SIZES = {"desktop": {"width": 1280, "height": 900}, "390 px": {"width": 390, "height": 844}}


@pytest.fixture(params=list(SIZES))
def page(request, browser, live_server, demo):
    context = browser.new_context(locale="en-GB", viewport=SIZES[request.param])
    page = context.new_page()
    page.set_default_timeout(15000)
    page.base = live_server.url
    page.narrow = request.param != "desktop"
    yield page
    quiet(page)
    context.close()


def sign_in(page, username, path="/admin2/"):
    page.goto(page.base + path)
    page.fill("#sign-in-domain", OPERATORS)
    page.fill("#sign-in-username", username)
    page.fill("#sign-in-password", PASSWORDS[username])
    page.click("button[type=submit]")
    expect(page.get_by_role("button", name="Sign out")).to_be_visible()
    quiet(page)


def head_office():
    return Authenticator.objects.get(name="Head office")


def user_page(page, user):
    page.goto(page.base + "/admin2/auth-domains/%s/users/%s" % (user.manager.uuid, user.uuid))
    expect(page.get_by_role("heading", level=1)).to_contain_text(user.name)


def test_a_users_page_names_its_groups_lists_its_sessions_and_links_its_history(page):
    user = User.objects.filter(manager=head_office(), groups__isnull=False).first()
    lower = Group.objects.create(name="nc4-desk", manager=user.manager)
    user.groups.add(lower)
    names = sorted(user.groups.values_list("name", flat=True), key=str.lower)
    older, newer = AuthToken.issue(user, "10.1.2.3"), AuthToken.issue(user, "10.1.2.4")
    sign_in(page, "admin")
    user_page(page, user)
    groups = page.get_by_test_id("user-groups").get_by_role("link")
    expect(groups).to_have_text(names)  # by name, in any letter case

    sessions = page.get_by_test_id("user-sessions")
    expect(sessions.locator("tbody tr")).to_have_count(2)
    sessions.locator("tbody tr", has_text="10.1.2.3").get_by_role("button", name="End").click()
    dialog = page.get_by_role("dialog")
    expect(dialog.get_by_role("button", name="Cancel")).to_be_focused()
    dialog.get_by_role("button", name="End").click()
    expect(page.get_by_test_id("notification")).to_contain_text("The session has ended.")
    expect(sessions.locator("tbody tr")).to_have_count(1)
    quiet(page)
    assert list(AuthToken.objects.filter(user=user).values_list("client_ip", flat=True)) == ["10.1.2.4"]
    assert (older, newer) and AuditEvent.objects.filter(action="sessions_ended", object_type="one").count() == 1

    page.get_by_test_id("history").click()
    expect(page).to_have_url(re.compile(r"/admin2/audit\?object_id=%s$" % user.uuid))
    table = page.get_by_role("grid", name="Audit trail")
    expect(table.locator("tbody tr").first).to_contain_text("sessions ended")

    page.go_back()
    groups.filter(has_text="nc4-desk").click()
    expect(page.get_by_role("heading", level=1)).to_contain_text("nc4-desk")


def test_the_help_desk_is_offered_only_what_it_would_not_be_refused(page):
    admin, helpdesk = User.objects.get(name="admin"), User.objects.get(name="helpdesk")
    plain = User.objects.create(name="plain-operator", manager=admin.manager, is_admin=True)
    sign_in(page, "helpdesk")
    page.goto(page.base + "/admin2/auth-domains/%s/users?ordering=name&per_page=100" % admin.manager.uuid)
    table = page.get_by_role("grid", name="Users")
    row = table.locator("tbody tr", has_text="plain-operator")
    row.get_by_role("button", name="Actions").click()
    expect(page.get_by_role("menuitem")).to_have_text(["Change", "Delete"])
    page.keyboard.press("Escape")
    # the administrator holds more rights: no menu at all, and its page offers no change
    expect(
        table.locator("tbody tr", has_text="Broker administrator").get_by_role("button", name="Actions")
    ).to_have_count(0)
    user_page(page, admin)
    expect(page.get_by_test_id("user-otp")).to_be_visible()
    quiet(page)
    for name in ("Change", "Delete", "End sessions"):
        expect(page.get_by_role("button", name=name)).to_have_count(0)
    expect(page.get_by_test_id("history")).to_have_count(0)  # the audit trail is the superusers'
    # its own account: changed, never deleted
    user_page(page, helpdesk)
    expect(page.get_by_role("button", name="Change")).to_be_visible()
    expect(page.get_by_role("button", name="Delete")).to_have_count(0)
    assert plain.pk


def test_listing_filters_live_in_the_address(page):
    head = head_office()
    User.objects.filter(manager=head, name__startswith="a").update(state=State.BLOCKED)
    blocked = User.objects.filter(manager=head, state=State.BLOCKED).count()
    sign_in(page, "admin")
    page.goto(page.base + "/admin2/auth-domains/%s/users" % head.uuid)
    expect(page.get_by_role("textbox", name="Search")).to_have_attribute(
        "placeholder", "Search by name, real name or comments"
    )
    page.get_by_test_id("filter-state").select_option("B")
    expect(page).to_have_url(re.compile(r"[?&]state=B"))
    expect(page.get_by_role("tab", name=re.compile("Users"))).to_be_visible()
    pager = page.locator("#top-pager-top-toggle")
    expect(pager).to_contain_text(str(blocked))
    page.reload()
    expect(page.get_by_test_id("filter-state")).to_have_value("B")
    cells = page.get_by_role("grid", name="Users").locator("tbody td[data-label='State']")
    expect(cells.first).to_have_text("Blocked")
    assert set(cells.all_inner_texts()) == {"Blocked"}

    page.goto(page.base + "/admin2/auth-domains/%s/groups" % head.uuid)
    page.get_by_test_id("filter-type").select_option("meta")
    expect(page).to_have_url(re.compile(r"[?&]type=meta"))
    kinds = page.get_by_role("grid", name="Groups").locator("tbody td[data-label='Kind']")
    expect(kinds.first).to_have_text("Meta group")
    assert set(kinds.all_inner_texts()) == {"Meta group"}


def test_a_roles_holders_and_every_change_confirmed(page):
    sign_in(page, "admin", "/admin2/roles")
    table = page.get_by_role("grid", name="Roles")
    row = table.locator("tbody tr", has_text="Help desk")
    row.get_by_test_id("role-holders-link").click()
    dialog = page.get_by_role("dialog")
    holders = Role.objects.get(name="Help desk").users.all()
    expect(dialog.get_by_test_id("role-holders").locator("li")).to_have_count(holders.count())
    dialog.get_by_role("link", name="helpdesk").click()
    expect(page).to_have_url(re.compile(r"/users/%s$" % User.objects.get(name="helpdesk").uuid))

    # ending one's other sessions says so
    AuthToken.issue(User.objects.get(name="admin"), "10.9.9.9")
    page.goto(page.base + "/admin2/sessions")
    page.get_by_role("button", name="End all other sessions").click()
    page.get_by_role("dialog").get_by_role("button", name="End all other sessions").click()
    expect(page.get_by_test_id("notification")).to_contain_text("other sessions have ended.")


def test_dialogs_start_on_their_first_field(page):
    head = head_office()
    sign_in(page, "admin")
    page.goto(page.base + "/admin2/auth-domains/%s/users" % head.uuid)
    page.get_by_role("button", name="New user").first.click()
    expect(page.locator("#gui-name")).to_be_focused()
    page.keyboard.press("Escape")
    page.goto(page.base + "/admin2/auth-domains/%s/groups" % head.uuid)
    page.get_by_role("button", name="New group").first.click()
    expect(page.get_by_test_id("kind-group").or_(page.get_by_test_id("kind-meta")).first).to_be_focused()
    page.keyboard.press("Escape")
    page.goto(page.base + "/admin2/roles")
    page.get_by_role("button", name="New role").click()
    expect(page.locator("#role-name")).to_be_focused()


def test_the_typeahead_closes_after_a_choice(page):
    head = head_office()
    sign_in(page, "admin")
    page.goto(page.base + "/admin2/auth-domains/%s/groups" % head.uuid)
    page.get_by_role("button", name="New group").first.click()
    page.get_by_test_id("kind-meta").click()
    box = page.locator("#gui-groups")
    box.fill("Sal")
    page.get_by_role("option", name="Sales", exact=True).click()
    expect(page.locator("#gui-groups-listbox")).to_be_hidden()
    expect(page.get_by_role("dialog").get_by_text("Sales", exact=True)).to_be_visible()


def test_a_toast_leaves_sign_out_free_and_the_narrow_menu_names_the_operator(page):
    head = head_office()
    user = User.objects.filter(manager=head).first()
    sign_in(page, "admin")
    user_page(page, user)
    page.get_by_role("button", name="Change").click()
    page.fill("#gui-comments", "seen by the console test")
    page.get_by_role("dialog").get_by_role("button", name="Save").click()
    expect(page.get_by_test_id("notification")).to_be_visible()
    if page.narrow:
        page.get_by_role("button", name="Menu").click()
        menu = page.get_by_test_id("sidebar-operator")
        expect(menu).to_contain_text("Broker administrator (Operators)")
        expect(menu.get_by_role("switch", name="Dark theme")).to_be_visible()
        page.get_by_role("button", name="Menu").click()
    # the toast is still up, and Sign out takes a plain click (no force)
    expect(page.get_by_test_id("notification")).to_be_visible()
    page.get_by_role("button", name="Sign out").click(timeout=3000)
    expect(page.locator("#sign-in-domain")).to_be_visible()


def test_the_audit_trail_says_what_changed(page):
    user = User.objects.filter(manager=head_office()).first()
    old_name = user.real_name
    sign_in(page, "admin")
    user_page(page, user)
    page.get_by_role("button", name="Change").click()
    page.fill("#gui-real_name", "Renamed By Test")
    page.get_by_role("dialog").get_by_role("button", name="Save").click()
    expect(page.get_by_test_id("notification")).to_contain_text("saved")
    page.goto(page.base + "/admin2/audit?action=update&object_id=%s" % user.uuid)
    changes = page.get_by_test_id("audit-changes").first
    expect(changes).to_contain_text("real_name: %s → Renamed By Test" % (old_name or '""'))
