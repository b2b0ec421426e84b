"""The administration front end in a real headless Chromium, driven by Playwright, on the demo data.

Set BROKER_SCREENSHOTS to a folder (`make screenshots` uses docs/screenshots) to keep pictures of
the dashboard and of a group's page.
"""

import os
import re
from pathlib import Path

import pytest
from django.core.cache import cache
from django.core.management import call_command

from orbalt.admin2_urls import INDEX
from orbalt.models import UserPermission
from tolvan.models import Authenticator, Group, Role, User

sync_api = pytest.importorskip("playwright.sync_api")
expect = sync_api.expect

PASSWORDS = {"admin": "admin-pass-1", "helpdesk": "helpdesk-pass-1"}
OPERATORS = "Operators"


@pytest.fixture(scope="module")
def browser(chromium_path):
    if not INDEX.exists():
        pytest.fail("the front end is not built (make build)")
    # Playwright's synchronous API runs an event loop in this thread; the test's own database
    # calls stay synchronous.
    before = os.environ.get("DJANGO_ALLOW_ASYNC_UNSAFE")
    os.environ["DJANGO_ALLOW_ASYNC_UNSAFE"] = "true"
    args = ["--no-sandbox"] if hasattr(os, "geteuid") and os.geteuid() == 0 else []
    try:
        with sync_api.sync_playwright() as playwright:
            browser = playwright.chromium.launch(executable_path=chromium_path, headless=True, args=args)
            yield browser
            browser.close()
    finally:
        if before is None:
            os.environ.pop("DJANGO_ALLOW_ASYNC_UNSAFE", None)
        else:
            os.environ["DJANGO_ALLOW_ASYNC_UNSAFE"] = before


@pytest.fixture
def demo(transactional_db, monkeypatch):
    for name, password in PASSWORDS.items():
        monkeypatch.setenv("BROKER_DEMO_%s_PASSWORD" % name.upper(), password)
    call_command("demo_data", stdout=open(os.devnull, "w"))
    cache.clear()  # the sign-in rate limits of earlier tests


@pytest.fixture
def page(browser, live_server, demo):
    context = browser.new_context(locale="en-GB", viewport={"width": 1280, "height": 900})
    page = context.new_page()
    page.set_default_timeout(15000)
    page.console_messages = []
    page.on("console", lambda message: page.console_messages.append(message))
    page.requested = []
    page.on("request", lambda request: page.requested.append(request.url))
    page.base = live_server.url
    yield page
    quiet(page)
    context.close()


def quiet(page):
    """Waits until the page has no call in flight. The live server shares the test's SQLite
    connection, so the test reads or clears the database only when the page is not using it."""
    try:
        page.wait_for_load_state("networkidle", timeout=10000)
    except sync_api.Error:
        pass


def sign_in(page, username, path="/admin2/"):
    page.goto(page.base + path)
    page.fill("#sign-in-domain", OPERATORS)
    page.fill("#sign-in-username", username)
    page.fill("#sign-in-password", PASSWORDS[username])
    page.click("button[type=submit]")
    expect(page.get_by_test_id("operator")).to_be_visible()
    quiet(page)


def screenshot(page, name, height=900):
    folder = os.environ.get("BROKER_SCREENSHOTS")
    if folder:
        Path(folder).mkdir(parents=True, exist_ok=True)
        # the page scrolls inside its main area, so a tall window shows all of it
        size = page.viewport_size
        page.set_viewport_size({"width": size["width"], "height": height})
        page.wait_for_timeout(300)
        page.screenshot(path=str(Path(folder) / name))
        page.set_viewport_size(size)


def choose_groups(page, *names):
    """Picks groups in the form's typeahead of groups: typed in part, then chosen from the matches."""
    box = page.locator("#gui-groups")
    for name in names:
        box.fill(name[:3])
        page.get_by_role("option", name=name, exact=True).click()
    box.fill("")


def icon_glyph(locator):
    """The glyph an icon element draws: its ::before content and font, as the browser computed them."""
    return locator.evaluate(
        """el => { const s = getComputedStyle(el, '::before');
                   return [s.content, s.fontFamily, document.fonts.check('16px ' + s.fontFamily)]; }"""
    )


def test_admin_dashboard_meta_group_life_and_audit(page):
    sign_in(page, "admin")
    cards = page.get_by_test_id("dashboard-card")
    expect(cards).to_have_count(4)
    page.wait_for_function("() => document.fonts.status === 'loaded'")  # a function: the page's policy forbids eval
    icons = page.locator("[data-testid=dashboard-card] i[data-icon]")
    expect(icons).to_have_count(4 + 10)  # each card's own, and its sub-counters'
    for icon in icons.all():
        content, font, loaded = icon_glyph(icon)
        assert content not in ("none", "normal", '""') and loaded, (icon.get_attribute("data-icon"), content, font)
    domains = Authenticator.objects.count()
    expect(page.locator(".chart-mark")).to_have_count(domains)
    expect(page.get_by_test_id("chart-total")).to_have_text(str(User.objects.count()))
    expect(page).to_have_title(re.compile("^Dashboard"))
    screenshot(page, "dashboard.png", height=720)

    # a domain's groups, reached from the dashboard's card (its caption in the page's language)
    page.get_by_test_id("dashboard-card").get_by_role("link", name=re.compile("Authentication domains")).click()
    expect(page).to_have_url(re.compile("/admin2/auth-domains/?$"))
    page.get_by_role("link", name="Head office").click()
    expect(page.get_by_role("heading", name="Head office")).to_be_visible()

    page.get_by_role("button", name="New group").click()
    page.get_by_test_id("kind-meta").click()
    page.fill("#gui-name", "Night shift")
    choose_groups(page, "Finance", "Sales")
    page.locator("#gui-groups").fill("e")
    expect(page.get_by_role("option", name="Engineering", exact=True)).to_be_visible()
    screenshot(page, "group-form.png", height=720)
    page.locator("#gui-groups").fill("")
    page.get_by_role("dialog").get_by_role("heading").click()  # the matches close
    page.get_by_role("button", name="Create").click()
    expect(page.get_by_test_id("notification")).to_contain_text("Group Night shift created.")
    row = page.get_by_role("row", name=re.compile("Night shift"))
    expect(row).to_be_visible()

    row.get_by_role("link", name="Night shift").click()
    expect(page.get_by_role("heading", name="Night shift", exact=True)).to_be_visible()
    members = page.get_by_test_id("member-groups")
    expect(members).to_contain_text("Finance")
    expect(members).to_contain_text("Sales")
    expect(page).to_have_title(re.compile("^Night shift · Broker administration$"))
    # named from the meta group's searched form in one call, not read one by one
    quiet(page)
    member_uuids = list(
        Group.objects.filter(manager__name="Head office", name__in=["Finance", "Sales"]).values_list("uuid", flat=True)
    )
    assert len(member_uuids) == 2
    assert not [url for url in page.requested for uuid in member_uuids if uuid in url]

    page.get_by_role("button", name="Change").click()
    expect(page.locator("#gui-name")).to_have_value("Night shift")
    page.fill("#gui-name", "Night crew")
    page.get_by_role("button", name="Save").click()
    expect(page.get_by_role("heading", name="Night crew", exact=True)).to_be_visible()
    assert Group.objects.get(name="Night crew").groups.count() == 2

    page.get_by_role("button", name="Delete").click()
    page.get_by_role("dialog").get_by_role("button", name="Delete").click()
    expect(page).to_have_url(re.compile("/groups$"))
    expect(page.get_by_role("row", name=re.compile("Night crew"))).to_have_count(0)
    assert not Group.objects.filter(name__startswith="Night").exists()

    page.get_by_role("link", name="Audit trail").click()
    page.select_option("#filter-object_class", "Group")
    # (the group's page reads each member group by itself, so the reads come between: one action at a time)
    for action, name in (("create", "Night shift"), ("update", "Night crew"), ("delete", "Night crew")):
        page.select_option("#filter-action", action)
        expect(page.get_by_role("row", name=re.compile(r"%s.*%s" % (action, name)))).to_have_count(1)
    page.select_option("#filter-object_class", "")
    page.select_option("#filter-action", "sign_in")
    expect(page.get_by_role("row", name=re.compile(r"^\S.*admin \(Operators\).*sign-in"))).to_have_count(1)
    page.fill("#filter-until", "2000-01-01T00:00")  # a period before any event
    expect(page.get_by_text("The list is empty.")).to_be_visible()

    # a group's page of the demo data, for the README
    page.goto(page.base + "/admin2/auth-domains")
    page.get_by_role("link", name=OPERATORS, exact=True).click()
    page.get_by_role("link", name="Help desk").click()
    expect(page.get_by_role("heading", name="Help desk")).to_be_visible()
    expect(page.get_by_role("grid", name="Users").get_by_role("row")).not_to_have_count(0)
    expect(page.get_by_role("grid", name="Workplace pools").get_by_role("row")).to_have_count(1 + 2)
    screenshot(page, "group.png", height=1300)

    # everything the page loaded came from the application itself: no CDN
    foreign = [url for url in page.requested if not url.startswith((page.base + "/", "data:"))]
    assert page.requested and not foreign, foreign


def test_helpdesk_is_offered_only_what_it_may_do(page):
    sign_in(page, "helpdesk")
    nav = page.get_by_role("navigation", name="Main menu")
    expect(nav.get_by_role("link", name="Authentication domains")).to_be_visible()
    expect(nav.get_by_role("link", name="Audit trail")).to_have_count(0)
    page.goto(page.base + "/admin2/audit")  # typed in by hand: refused, not shown
    expect(page.get_by_role("heading", name="No access")).to_be_visible()

    head = Authenticator.objects.get(name="Head office")
    page.goto(page.base + "/admin2/auth-domains/%s/groups" % head.uuid)
    expect(page.get_by_role("row").nth(1)).to_be_visible()
    expect(page.get_by_role("button", name="New group")).to_have_count(0)
    expect(page.get_by_role("button", name="Delete")).to_have_count(0)

    page.get_by_role("tab", name=re.compile("Users")).click()
    page.get_by_role("button", name="New user").click()
    expect(page.locator("#gui-password")).to_have_attribute("type", "password")
    expect(page.locator("#gui-real_name")).to_be_visible()
    expect(page.locator("#gui-is_admin")).to_have_count(0)
    expect(page.locator("[id^=gui-roles]")).to_have_count(0)
    page.fill("#gui-real_name", "Nameless")
    page.get_by_role("button", name="Create").click()
    expect(page.get_by_test_id("error-name")).to_contain_text("This field may not be blank.")
    assert not User.objects.filter(real_name="Nameless").exists()


def test_wrong_password_is_shown_and_no_token_kept(page):
    page.goto(page.base + "/admin2/")
    expect(page).to_have_url(re.compile("/admin2/login"))
    page.fill("#sign-in-domain", OPERATORS)
    page.fill("#sign-in-username", "admin")
    page.fill("#sign-in-password", "not the password")
    page.click("button[type=submit]")
    expect(page.get_by_test_id("sign-in-error")).to_contain_text("Wrong domain, user name or password.")
    assert page.evaluate("sessionStorage.getItem('admin2.token')") is None
    expect(page.locator("#sign-in-password")).to_have_value("")


def test_an_account_that_is_no_administrator_is_turned_away(page):
    plain = User(name="plain", manager=Authenticator.objects.get(name=OPERATORS))
    plain.set_password("plain-pass-1")
    plain.save()
    page.goto(page.base + "/admin2/login")
    page.fill("#sign-in-domain", OPERATORS)
    page.fill("#sign-in-username", "plain")
    page.fill("#sign-in-password", "plain-pass-1")
    page.click("button[type=submit]")
    expect(page.get_by_test_id("sign-in-error")).to_contain_text("This account may not use the administration.")
    assert page.evaluate("sessionStorage.getItem('admin2.token')") is None
    assert not plain.tokens.exists()  # and its token was ended on the server


def test_deep_link_survives_sign_in_and_reload(page):
    user = User.objects.get(name="helpdesk")
    path = "/admin2/auth-domains/%s/users/%s" % (user.manager.uuid, user.uuid)
    sign_in(page, "admin", path)
    expect(page).to_have_url(page.base + path)
    heading = page.get_by_role("heading", name=re.compile("^helpdesk"))
    expect(heading).to_be_visible()
    page.reload()
    expect(heading).to_be_visible()
    expect(page.get_by_role("heading", name="Log")).to_be_visible()
    expect(page.get_by_role("grid", name="Workplace pools").get_by_role("row")).not_to_have_count(0)


def test_sign_out_ends_the_token_on_the_server(page):
    sign_in(page, "admin")
    admin = User.objects.get(name="admin")
    assert admin.tokens.count() == 1
    page.get_by_role("button", name="Sign out").click()
    expect(page).to_have_url(re.compile("/admin2/login"))
    assert page.evaluate("sessionStorage.getItem('admin2.token')") is None
    assert admin.tokens.count() == 0


def test_unknown_page_and_root(page):
    sign_in(page, "admin", "/admin2/no/such/page")
    expect(page.get_by_role("heading", name="Page not found")).to_be_visible()
    page.goto(page.base + "/")
    expect(page).to_have_url(page.base + "/admin2/")


def peer_who_gains_rights(page):
    """A user of the help desk's rights, whose change the help desk opens; then the user is given every
    right (as another operator might meanwhile), so that saving the change is refused."""
    peer = User(name="peer", manager=Authenticator.objects.get(name=OPERATORS), is_admin=True)
    peer.save()
    page.goto(page.base + "/admin2/auth-domains/%s/users/%s" % (peer.manager.uuid, peer.uuid))
    page.get_by_role("button", name="Change").click()
    expect(page.locator("#gui-real_name")).to_be_visible()
    quiet(page)
    peer.roles.set([Role.objects.get(name="Full administration")])
    return peer


def test_a_bare_refusal_is_shown_at_the_top_of_the_form(page):
    sign_in(page, "helpdesk")
    peer = peer_who_gains_rights(page)
    page.fill("#gui-real_name", "Taken over")
    page.get_by_role("button", name="Save").click()
    expect(page.get_by_test_id("form-error")).to_be_visible()
    expect(page.get_by_role("dialog")).to_be_visible()
    assert User.objects.get(pk=peer.pk).real_name == ""


def test_russian_switch_and_focus_after_navigation(page):
    sign_in(page, "admin")
    page.get_by_role("button", name="RU").click()
    nav = page.get_by_role("navigation", name="Главное меню")
    nav.get_by_role("link", name="Домены аутентификации").click()
    expect(page.get_by_role("heading", name="Домены аутентификации")).to_be_visible()
    expect(page).to_have_title(re.compile("^Домены аутентификации"))
    assert page.evaluate("document.activeElement.id") == "main-content"
    assert page.evaluate("document.documentElement.lang") == "ru"
    page.get_by_role("link", name="Head office").click()
    page.get_by_role("tab", name=re.compile("Пользователи")).click()
    page.get_by_role("button", name="Новый пользователь").click()
    # the form's labels come from the API, asked in the page's language
    expect(page.get_by_role("dialog").get_by_text("Имя пользователя", exact=True)).to_be_visible()
    page.reload()  # the choice outlives a reload
    expect(page.get_by_role("button", name="RU")).to_have_attribute("aria-pressed", "true")


def test_an_unknown_field_kind_is_a_text_field_and_logged(page):
    sign_in(page, "admin")
    head = Authenticator.objects.get(name="Head office")

    def with_unknown_kind(route):
        fields = route.fetch().json()
        fields.append({"name": "colour", "label": "Colour", "type": "colourpicker", "order": 99})
        route.fulfill(json=fields)

    page.route(re.compile(r".*/users/gui/?(\?.*)?$"), with_unknown_kind)
    page.goto(page.base + "/admin2/auth-domains/%s/users" % head.uuid)
    page.get_by_role("button", name="New user").click()
    expect(page.locator("#gui-colour")).to_have_attribute("type", "text")
    warnings = [m.text for m in page.console_messages if m.type == "warning"]
    assert any('"colour"' in text and "colourpicker" in text for text in warnings), warnings


def test_too_many_sign_ins_show_the_wait(page):
    page.goto(page.base + "/admin2/login")
    page.fill("#sign-in-domain", OPERATORS)
    page.fill("#sign-in-username", "helpdesk")
    message = page.get_by_test_id("sign-in-error")
    for _ in range(8):
        page.fill("#sign-in-password", "wrong")
        page.click("button[type=submit]")
        expect(message).to_be_visible()
        if "Too many attempts" in message.inner_text():
            break
    expect(message).to_contain_text(re.compile(r"Too many attempts\. Try again in \d+ s\."))


def test_empty_broker_shows_zeros(browser, live_server, transactional_db):
    operators = Authenticator.objects.create(name=OPERATORS)
    admin = User(name="admin", manager=operators, is_admin=True, is_superuser=True)
    admin.set_password(PASSWORDS["admin"])
    admin.save()
    cache.clear()
    context = browser.new_context(locale="en-GB")
    page = context.new_page()
    page.base = live_server.url
    sign_in(page, "admin")
    counts = page.get_by_test_id("card-count")
    expect(counts).to_have_count(4)
    assert counts.all_inner_texts() == ["0", "0", "0", "1"]
    notes = page.locator("[data-testid^=note-] > span:last-child")
    expect(notes).to_have_count(10)
    # every sub-counter is 0 but the one user of the operators' domain
    assert sorted(notes.all_inner_texts()) == ["0"] * 8 + ["0", "1"]
    expect(page.locator(".chart-mark")).to_have_count(1)
    context.close()


def test_cards_link_only_where_the_operator_may_look(page):
    viewer = User(name="viewer", manager=Authenticator.objects.get(name=OPERATORS), is_admin=True)
    viewer.set_password("viewer-pass-1")
    viewer.save()
    viewer.roles.set([Role.objects.create(name="Domains only", permissions=[str(UserPermission.AUTHENTICATOR_VIEW)])])
    page.goto(page.base + "/admin2/")
    page.fill("#sign-in-domain", OPERATORS)
    page.fill("#sign-in-username", "viewer")
    page.fill("#sign-in-password", "viewer-pass-1")
    page.click("button[type=submit]")
    cards = page.get_by_test_id("dashboard-card")
    expect(cards).to_have_count(4)
    assert [cards.nth(index).get_by_role("link").count() for index in range(4)] == [0, 0, 0, 1]
    nav = page.get_by_role("navigation", name="Main menu")
    # the roles are the domains' viewers'; the operator's own account screens are everyone's
    assert nav.get_by_role("link").all_inner_texts() == [
        "Dashboard",
        "Authentication domains",
        "Roles",
        "Sessions",
        "Two-factor sign-in",
    ]


def test_pool_and_provider_lists_behind_the_cards(page):
    sign_in(page, "admin")
    page.get_by_test_id("dashboard-card").get_by_role("link", name=re.compile("Resource providers")).click()
    expect(page).to_have_url(re.compile("/admin2/providers/?$"))
    table = page.get_by_role("grid", name="Resource providers")
    expect(table.get_by_role("row")).to_have_count(1 + 3)
    expect(table.locator("tbody").get_by_text("Maintenance", exact=True)).to_have_count(1)
    page.get_by_role("link", name="Dashboard").click()
    page.get_by_test_id("dashboard-card").get_by_role("link", name=re.compile("Workplace pools")).click()
    table = page.get_by_role("grid", name="Workplace pools")
    expect(table.get_by_role("row")).to_have_count(1 + 6)
    expect(table.locator("tbody").get_by_text("Restrained", exact=True)).to_have_count(1)


def test_users_search_and_server_side_paging(page):
    sign_in(page, "admin")
    head = Authenticator.objects.get(name="Head office")
    page.goto(page.base + "/admin2/auth-domains/%s/users" % head.uuid)
    table = page.get_by_role("grid", name="Users")
    expect(table.get_by_role("row")).to_have_count(1 + 10)
    first = table.get_by_role("row").nth(1).inner_text()
    page.get_by_role("button", name="Go to next page").first.click()
    expect(page.get_by_role("spinbutton", name="Current page").last).to_have_value("2")
    expect(table.get_by_role("row").nth(1)).not_to_have_text(first)
    page.get_by_role("textbox", name="Search").fill("anna.")
    page.keyboard.press("Enter")
    expected = User.objects.filter(manager=head, name__icontains="anna.").count()
    expect(table.get_by_role("row")).to_have_count(1 + min(expected, 10))
    assert all("anna." in text for text in table.locator("tbody tr td[data-label='User name']").all_inner_texts())


def test_the_page_follows_a_russian_browser(browser, live_server, transactional_db):
    context = browser.new_context(locale="ru-RU")
    page = context.new_page()
    page.goto(live_server.url + "/admin2/")
    expect(page.get_by_role("button", name="Войти")).to_be_visible()
    expect(page.get_by_label("Домен аутентификации")).to_be_visible()
    expect(page).to_have_title("Войти · Администрирование брокера")
    context.close()
