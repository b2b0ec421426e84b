"""The Domains screen in Chromium: a superuser creates and changes a directory domain, tests its
connection and syncs it; the help desk sees a directory domain's users and groups as the directory's,
with forms that offer no change the API would refuse. axe-core finds no violation of any impact."""

import pytest
import test_frontend_browser as frontend
import test_page_a11y_browser as a11y
from directory_server import READER_DN, READER_PASSWORD

from tolvan.models import Authenticator, DirectorySource, User

expect = frontend.expect
browser, demo = frontend.browser, frontend.demo
quiet, sign_in = frontend.quiet, frontend.sign_in


@pytest.fixture
def page(browser, live_server, demo, ldap_tree):
    context = browser.new_context(locale="en-GB", viewport={"width": 1280, "height": 900}, bypass_csp=True)
    page = context.new_page()
    page.set_default_timeout(15000)
    page.base = live_server.url
    page.tree = ldap_tree
    yield page
    quiet(page)
    context.close()


def fill(page, field, value):
    page.fill("#domain-%s" % field, value)


@pytest.mark.parametrize("width", [1280, 390])
def test_a_superuser_creates_tests_syncs_and_changes_a_directory_domain(page, width):
    tree = page.tree
    tree.add_person("anna", "Anna Petrova")
    tree.add_person("boris", "Boris Ivanov")
    tree.add_group("sales", ["anna", "boris"])
    sign_in(page, "admin", "/admin2/auth-domains")
    page.set_viewport_size({"width": width, "height": 900})
    page.get_by_role("button", name="New domain").click()
    fill(page, "name", "Acme")
    page.check("#domain-kind-directory")
    fill(page, "uri", "http://nowhere")
    fill(page, "user_base", tree.people)
    fill(page, "group_base", tree.groups)
    page.get_by_role("button", name="Create", exact=True).click()
    expect(page.get_by_test_id("error-uri")).to_contain_text("ldap://")
    assert a11y.violations(page) == []
    fill(page, "uri", tree.server.uri)
    fill(page, "bind_dn", READER_DN)
    fill(page, "bind_password", READER_PASSWORD)
    page.get_by_role("button", name="Create", exact=True).click()
    expect(page.get_by_test_id("notification")).to_contain_text("Domain Acme created.")
    source = DirectorySource.objects.get(domain__name="Acme")
    assert source.bind_dn == READER_DN and READER_PASSWORD not in source.encrypted_bind_password

    page.get_by_test_id("directory-link").click()
    expect(page.get_by_test_id("last-sync")).to_have_text("Never synced")
    page.get_by_role("button", name="Test the connection").click()
    expect(page.get_by_test_id("directory-test")).to_contain_text("2 people and 1 groups")
    assert a11y.violations(page) == []
    page.get_by_role("button", name="Sync now").click()
    expect(page.get_by_test_id("notification").last).to_contain_text("users created: 2")
    expect(page.get_by_test_id("last-sync")).to_contain_text("memberships added: 2")
    page.get_by_role("button", name="Close", exact=True).last.click()
    quiet(page)
    assert sorted(User.objects.filter(manager__name="Acme").values_list("name", flat=True)) == ["anna", "boris"]

    row = page.get_by_role("row").filter(has_text="Acme")
    row.get_by_role("button", name="Actions").click()
    page.get_by_role("menuitem", name="Change").click()
    expect(page.locator("#domain-uri")).to_have_value(tree.server.uri)
    expect(page.locator("#domain-bind_password")).to_have_value("")
    expect(page.get_by_text("A password is stored; leave this empty to keep it.")).to_be_visible()
    fill(page, "comments", "The organisation's directory")
    page.get_by_role("button", name="Save").click()
    expect(page.get_by_test_id("notification").last).to_contain_text("Domain Acme saved.")
    quiet(page)
    assert Authenticator.objects.get(name="Acme").comments == "The organisation's directory"
    source.refresh_from_db()
    assert source.encrypted_bind_password, "left empty, the bind password stays"


def test_the_help_desk_sees_the_directorys_records_and_is_offered_no_refused_change(page):
    tree = page.tree
    tree.add_person("anna", "Anna Petrova")
    tree.add_person("clara", "Clara")
    tree.add_group("sales", ["anna"])
    domain = Authenticator.objects.create(name="Corp")
    tree.source(domain)
    from orbalt.directory.sync import sync_domain

    sync_domain(domain)
    tree.add_person("dmitri")
    sign_in(page, "helpdesk", "/admin2/auth-domains")
    expect(page.get_by_role("button", name="New domain")).to_have_count(0)
    page.goto(page.base + "/admin2/auth-domains/%s/users" % domain.uuid)
    expect(page.get_by_test_id("directory-notice")).to_be_visible()
    assert a11y.violations(page) == []
    page.get_by_role("button", name="New user").first.click()
    expect(page.locator("#gui-name")).to_be_visible()
    expect(page.locator("#gui-password")).to_have_count(0)
    expect(page.locator("#gui-groups")).to_have_count(0)
    page.fill("#gui-name", "nobody")
    page.get_by_role("button", name="Create", exact=True).click()
    expect(page.get_by_test_id("error-name")).to_contain_text("holds no person named nobody")
    page.fill("#gui-name", "dmitri")
    page.get_by_role("button", name="Create", exact=True).click()
    expect(page.get_by_test_id("notification")).to_contain_text("User dmitri created.")
    quiet(page)
    anna = User.objects.get(manager=domain, name="anna")
    page.goto(page.base + "/admin2/auth-domains/%s/users" % domain.uuid)
    row = page.get_by_role("row").filter(has_text="Anna Petrova")
    row.get_by_role("button", name="Actions").click()
    page.get_by_role("menuitem", name="Change").click()
    expect(page.locator("#gui-name")).to_have_attribute("readonly", "")
    expect(page.locator("#gui-real_name")).to_have_count(0)
    assert a11y.violations(page) == []
    page.get_by_role("button", name="Save").click()
    expect(page.get_by_test_id("notification")).to_contain_text("User anna saved.")
    quiet(page)
    assert list(anna.groups.values_list("name", flat=True)) == ["sales"]
