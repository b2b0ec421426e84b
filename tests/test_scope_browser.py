"""An operator of some domains only, in Chromium on the demo data: its dashboard, menu and domain
list follow its scope, and a user's page shows and changes the domains a user administers, with
no accessibility violation of any impact."""

import pytest
import test_frontend_browser as frontend
import test_page_a11y_browser as a11y

from orbalt.models import OperatorScope
from tolvan.models import Authenticator, Role, User

sync_api = pytest.importorskip("playwright.sync_api")
expect = sync_api.expect

browser, demo, axe_page = frontend.browser, frontend.demo, a11y.axe_page
PASSWORD = "branch-pass-1"


def operator(name, manager, *domains, role="Full administration"):
    user = User(name=name, manager=manager, is_admin=True)
    user.set_password(PASSWORD)
    user.save()
    user.roles.set([Role.objects.get(name=role)])
    if domains:
        OperatorScope.objects.create(user=user).domains.set(domains)
    return user


def sign_in(page, name):
    page.goto(page.base + "/admin2/login")
    page.fill("#sign-in-domain", frontend.OPERATORS)
    page.fill("#sign-in-username", name)
    page.fill("#sign-in-password", PASSWORD)
    page.click("button[type=submit]")
    expect(page.get_by_test_id("operator")).to_be_visible()
    frontend.quiet(page)


@pytest.fixture
def scoped(demo):
    head, north = Authenticator.objects.get(name="Head office"), Authenticator.objects.get(name="Branch north")
    operators = Authenticator.objects.get(name=frontend.OPERATORS)
    return {
        "head": head,
        "north": north,
        "branch": operator("branch", operators, head, north),
        "desk": operator("desk", head, head),
        "wide": operator("wide", head),
    }


def test_a_scoped_operators_screens_and_the_change_of_a_scope(axe_page, scoped):
    page = axe_page
    head = scoped["head"]
    sign_in(page, "branch")
    found = {}

    expect(page.get_by_test_id("scope-note")).to_be_visible()
    domains_card = page.get_by_test_id("dashboard-card").nth(3)
    expect(domains_card.get_by_test_id("card-count")).to_have_text("2")
    users = User.objects.filter(manager__in=[head, scoped["north"]]).count()
    expect(domains_card.get_by_test_id("note-users")).to_contain_text(str(users))
    found["dashboard"] = a11y.violations(page)

    page.get_by_role("link", name="Authentication domains", exact=True).click()
    expect(page.locator("tbody tr")).to_have_count(2)
    expect(page.locator("tbody")).to_contain_text("Branch north")
    expect(page.locator("tbody")).not_to_contain_text("Contractors")
    found["domains"] = a11y.violations(page)

    # A user whose scope is within the operator's: shown, and offered for change.
    page.goto(page.base + "/admin2/auth-domains/%s/users/%s" % (head.uuid, scoped["desk"].uuid))
    scope = page.get_by_test_id("user-scope")
    expect(scope).to_contain_text("Head office")
    a11y.settled(page)
    found["user"] = a11y.violations(page)
    scope.get_by_role("button", name="Choose the domains").click()
    dialog = page.get_by_role("dialog")
    # The operator administers only some domains: it cannot give every domain, nor none.
    expect(dialog.get_by_label("Every domain")).to_have_count(0)
    dialog.get_by_role("button", name="Remove Head office").click()
    expect(dialog).to_contain_text("Choose at least one domain.")
    expect(dialog.get_by_role("button", name="Save")).to_be_disabled()
    found["scope dialog, empty"] = a11y.violations(page)
    page.locator("#scope-domains").fill("bra")
    expect(page.get_by_role("option", name="Branch north")).to_be_visible()
    expect(page.get_by_role("option", name="Contractors")).to_have_count(0)
    found["domain typeahead"] = a11y.violations(page)
    page.get_by_role("option", name="Branch north").click()
    dialog.get_by_role("button", name="Save").click()
    expect(page.get_by_test_id("notification")).to_contain_text("desk now administers the domains chosen.")
    expect(scope).to_contain_text("Branch north")
    expect(scope).not_to_contain_text("Head office")
    found["scope saved"] = a11y.violations(page)
    frontend.quiet(page)
    assert set(OperatorScope.objects.get(user=scoped["desk"]).domains.values_list("name", flat=True)) == {
        "Branch north"
    }

    # An operator of every domain is beyond this operator: shown, but not offered for change.
    page.goto(page.base + "/admin2/auth-domains/%s/users/%s" % (head.uuid, scoped["wide"].uuid))
    expect(page.get_by_test_id("user-scope")).to_contain_text("Every domain")
    expect(page.get_by_role("button", name="Choose the domains")).to_have_count(0)
    frontend.quiet(page)
    assert {state: rules for state, rules in found.items() if rules} == {}


def test_an_unscoped_operator_gives_every_domain_and_a_one_domain_operator_goes_straight_to_it(axe_page, scoped):
    page = axe_page
    operator("root", Authenticator.objects.get(name=frontend.OPERATORS))
    sign_in(page, "root")
    expect(page.get_by_test_id("scope-note")).to_have_count(0)
    page.goto(page.base + "/admin2/auth-domains/%s/users/%s" % (scoped["head"].uuid, scoped["desk"].uuid))
    page.get_by_test_id("user-scope").get_by_role("button", name="Choose the domains").click()
    dialog = page.get_by_role("dialog")
    dialog.get_by_label("Every domain").check()
    expect(page.locator("#scope-domains")).to_have_count(0)
    assert a11y.violations(page) == []
    dialog.get_by_role("button", name="Save").click()
    expect(page.get_by_test_id("user-scope")).to_contain_text("Every domain")
    frontend.quiet(page)
    assert not OperatorScope.objects.filter(user=scoped["desk"]).exists()

    # desk administered only Head office before: now its menu leads to that domain's users.
    OperatorScope.objects.create(user=scoped["desk"]).domains.set([scoped["head"]])
    page.get_by_role("button", name="Sign out").click()
    page.goto(page.base + "/admin2/login")
    page.fill("#sign-in-domain", "Head office")
    page.fill("#sign-in-username", "desk")
    page.fill("#sign-in-password", PASSWORD)
    page.click("button[type=submit]")
    menu = page.get_by_role("navigation").get_by_role("link", name="Authentication domains")
    expect(menu).to_have_attribute("href", "/admin2/auth-domains/%s/users" % scoped["head"].uuid)
    menu.click()
    expect(page.locator("tbody tr").first).to_be_visible()
    assert page.url.endswith("/admin2/auth-domains/%s/users" % scoped["head"].uuid)
    frontend.quiet(page)
