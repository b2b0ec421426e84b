"""Every screen and state of the administration page, in English and in Russian, in the dark theme and
at 390 px, without an axe-core violation of any impact, toasts and alerts included. axe-core comes
from the front end's lock file (frontend/node_modules)."""

import re
from pathlib import Path

import pytest
import test_frontend_browser as frontend

from orbalt.models import AuthToken
from tolvan.models import Authenticator, Group, User

sync_api = pytest.importorskip("playwright.sync_api")
expect = sync_api.expect

AXE = Path(__file__).resolve().parent.parent / "frontend" / "node_modules" / "axe-core" / "axe.min.js"

# the browser and the demo data, as the page's first browser tests have them
browser, demo = frontend.browser, frontend.demo
OPERATORS, PASSWORDS = frontend.OPERATORS, frontend.PASSWORDS


DESKTOP, NARROW = {"width": 1280, "height": 900}, {"width": 390, "height": 844}


@pytest.fixture
def axe_page(browser, live_server, demo, request):
    if not AXE.exists():
        pytest.fail("axe-core is not installed: make build")
    viewport = getattr(request, "param", DESKTOP)
    # the page's own security policy allows no script but its own: the checker comes in beside it
    context = browser.new_context(locale="en-GB", viewport=viewport, bypass_csp=True)
    page = context.new_page()
    page.set_default_timeout(15000)
    page.base = live_server.url
    yield page
    context.close()


def with_checker_drawn(page):
    """Gives the page axe-core, and waits until what it draws (a menu opening, a toast sliding in)
    has finished its animations, as the operator sees it."""
    if not page.evaluate("typeof window.axe !== 'undefined'"):
        page.add_script_tag(content=AXE.read_text())
    # the styles of dialogs and forms come after the first screen: a dialog is checked once they are in
    page.wait_for_function("() => [...document.querySelectorAll('link[rel=stylesheet]')].every((link) => link.sheet)")
    page.wait_for_function("() => document.getAnimations().every(animation => animation.playState !== 'running')")


def violations(page, impacts=None):
    """What axe-core finds on the page as it stands, once what it draws has its styles and has ended
    its animations: a (rule, impact, node targets) triple a violation, of every impact or of those
    in `impacts`."""
    with_checker_drawn(page)
    found = page.evaluate(
        """async () => (await axe.run(document, {resultTypes: ['violations']})).violations
            .map(v => [v.id, v.impact, v.nodes.map(n => n.target.join(' '))])"""
    )
    return [tuple(violation) for violation in found if impacts is None or violation[1] in impacts]


def settled(page):
    page.wait_for_load_state("networkidle")
    expect(page.locator(".pf-v6-c-spinner")).to_have_count(0)
    # transitions (a menu opening, a dialog fading in) are done before the check
    page.wait_for_timeout(250)


def screens(page):
    """Visits each screen and state; yields its name once it has drawn."""
    head = Authenticator.objects.get(name="Head office")
    domain = "/admin2/auth-domains/%s" % head.uuid
    group = Group.objects.filter(manager=head, is_meta=True).first() or Group.objects.filter(manager=head).first()
    user = User.objects.filter(manager=head).first()
    for name, path in (
        ("dashboard", "/admin2/"),
        ("domains", "/admin2/auth-domains"),
        ("groups", domain + "/groups"),
        ("group", "%s/groups/%s" % (domain, group.uuid)),
        ("users", domain + "/users"),
        ("user", "%s/users/%s" % (domain, user.uuid)),
        ("pools", "/admin2/workplaces"),
        ("providers", "/admin2/providers"),
        ("audit", "/admin2/audit"),
        ("not found", "/admin2/no/such/page"),
    ):
        page.goto(page.base + path)
        settled(page)
        yield name
    page.goto(page.base + domain + "/users")
    settled(page)
    page.locator("tbody input[type=checkbox]").first.check()
    yield "users, one chosen"
    page.locator("[data-testid=chosen-count] ~ button").first.click()
    yield "bulk confirmation"
    page.keyboard.press("Escape")
    page.locator("tbody button[aria-label]").first.click()
    yield "row menu"
    page.keyboard.press("Escape")
    page.locator(".pf-v6-c-toolbar button.pf-m-primary").first.click()
    expect(page.locator("#gui-name")).to_be_visible()
    settled(page)
    yield "user form"
    page.locator("#gui-groups").click()
    expect(page.locator("#gui-groups-listbox [role=option]").first).to_be_visible()
    yield "group typeahead"
    page.keyboard.press("Escape")
    page.keyboard.press("Escape")
    page.goto(page.base + domain + "/groups")
    settled(page)
    page.locator(".pf-v6-c-toolbar button.pf-m-primary").first.click()
    expect(page.get_by_test_id("kind-meta")).to_be_visible()
    yield "group kinds"
    page.keyboard.press("Escape")
    member = User.objects.filter(manager=head, groups__isnull=False).first()
    page.goto(page.base + "%s/users/%s" % (domain, member.uuid))
    settled(page)
    page.locator("main button.pf-m-secondary").first.click()
    expect(page.locator("#gui-groups")).to_be_visible()
    settled(page)
    yield "user form, changed, with its groups"
    page.keyboard.press("Escape")
    page.goto(page.base + "/admin2/audit?action=read&object_class=User")
    settled(page)
    yield "audit, filtered"
    page.goto(page.base + "%s/users?state=A&is_admin=false" % domain)
    settled(page)
    yield "users, filtered"
    page.goto(page.base + "%s/groups?type=meta" % domain)
    settled(page)
    yield "groups, filtered"
    AuthToken.issue(member, "10.0.0.9")
    page.goto(page.base + "%s/users/%s" % (domain, member.uuid))
    settled(page)
    expect(page.get_by_test_id("user-sessions").locator("tbody tr")).to_have_count(1)
    yield "user with groups and sessions"
    page.get_by_test_id("user-sessions").get_by_role("button", name=re.compile("End|Завершить")).last.click()
    settled(page)
    yield "session end confirmation"
    page.locator("#confirm-delete-cancel").click()
    page.locator("main button.pf-m-secondary").first.click()
    expect(page.locator("#gui-comments")).to_be_visible()
    page.fill("#gui-comments", "checked by axe")
    page.get_by_role("dialog").locator("button[type=submit]").click()
    expect(page.get_by_test_id("notification")).to_be_visible()
    settled(page)
    yield "a toast"
    page.goto(page.base + "/admin2/audit?object_id=%s" % member.uuid)
    settled(page)
    expect(page.get_by_test_id("audit-changes").first).to_be_visible()
    yield "a record's history with its changes"
    page.goto(page.base + "/admin2/roles")
    settled(page)
    yield "roles"
    page.get_by_test_id("role-holders-link").first.click()
    expect(page.get_by_test_id("role-holders")).to_be_visible()
    settled(page)
    yield "role holders"
    page.keyboard.press("Escape")
    page.goto(page.base + "/admin2/sessions")
    settled(page)
    yield "own sessions"
    page.goto(page.base + "/admin2/two-factor")
    settled(page)
    yield "two-factor sign-in"
    if page.viewport_size["width"] < 768:
        page.get_by_role("button", name=re.compile("Menu|Меню")).click()
        settled(page)
        yield "the narrow menu"


@pytest.mark.slow
@pytest.mark.parametrize(
    "language, theme, axe_page",
    [("en", "light", DESKTOP), ("ru", "light", DESKTOP), ("en", "dark", DESKTOP), ("en", "light", NARROW)],
    ids=["en-light", "ru-light", "en-dark", "en-light-390px"],
    indirect=["axe_page"],
)
def test_no_violation_on_any_screen(axe_page, language, theme):
    page = axe_page
    page.goto(page.base + "/admin2/login")
    page.evaluate("lang => localStorage.setItem('admin2.language', lang)", language)
    page.evaluate("theme => localStorage.setItem('admin2.theme', theme)", theme)
    page.reload()
    expect(page.locator("#sign-in-domain")).to_be_visible()
    found = {"sign-in": violations(page)}
    page.fill("#sign-in-domain", OPERATORS)
    page.fill("#sign-in-username", "admin")
    page.fill("#sign-in-password", PASSWORDS["admin"])
    page.click("button[type=submit]")
    expect(page.get_by_role("button", name=re.compile("Sign out|Выйти"))).to_be_visible()
    assert page.evaluate("document.documentElement.lang") == language
    assert page.evaluate("document.documentElement.classList.contains('pf-v6-theme-dark')") == (theme == "dark")
    frontend.quiet(page)
    visited = []
    for name in screens(page):
        visited.append(name)
        found[name] = violations(page)
    assert len(visited) == 28 + (page.viewport_size["width"] < 768)
    print("FOUND", {name: rules for name, rules in found.items() if rules})
    assert {name: rules for name, rules in found.items() if rules} == {}


def test_the_checker_finds_a_violation(axe_page):
    """The check can fail: a button without a name is reported."""
    page = axe_page
    page.goto(page.base + "/admin2/login")
    page.evaluate("document.body.insertAdjacentHTML('beforeend', '<button id=bare></button>')")
    assert any(rule == "button-name" for rule, *_ in violations(page))
    assert re.search("sign-in-domain", page.content())
