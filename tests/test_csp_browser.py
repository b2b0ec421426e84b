"""The administration page and the API's docs under their strict content security policy.

The header is checked on the answers; then a real headless Chromium (Playwright) signs in to the
page, opens a domain, and renders the docs, and must report no violation of the policy.
"""

import re

import pytest
import test_frontend_browser as frontend
from django.core.cache import cache

sync_api = pytest.importorskip("playwright.sync_api")
expect = sync_api.expect

REQUIRED = {
    "default-src": {"'self'"},
    "script-src": {"'self'"},
    "object-src": {"'none'"},
    "base-uri": {"'none'"},
    "frame-ancestors": {"'none'"},
}

# the administration page's Chromium
browser = frontend.browser


def directives(policy):
    parsed = {}
    for directive in policy.split(";"):
        name, *sources = directive.split()
        parsed[name] = set(sources)
    return parsed


@pytest.mark.parametrize("path", ["/admin2/", "/admin2/auth-domains/", "/admin2/no/such/page", "/api/docs/"])
def test_the_pages_answer_with_the_strict_policy(client, path):
    response = client.get(path)
    assert response.status_code == 200
    policy = directives(response["Content-Security-Policy"])
    for name, sources in REQUIRED.items():
        assert policy[name] == sources, name
    assert not any("'unsafe-inline'" in sources or "'unsafe-eval'" in sources for sources in policy.values())
    assert "<script>" not in response.content.decode()  # no inline script left for the policy to block


def test_the_docs_start_from_a_script_of_their_own(client):
    page = client.get("/api/docs/").content.decode()
    (script,) = re.findall(r'<script src="(/api/docs/\?[^"]*)"', page)
    started = client.get(script.replace("&amp;", "&"))
    assert started.status_code == 200 and started["Content-Type"].startswith("application/javascript")
    assert "SwaggerUIBundle(" in started.content.decode()


# Every violation raises this event in the page, whether or not the browser also logs it.
WATCH_VIOLATIONS = """
window.cspViolations = [];
document.addEventListener('securitypolicyviolation',
    e => window.cspViolations.push(e.violatedDirective + ' ' + e.blockedURI));
"""


@pytest.fixture
def page(browser, live_server):
    context = browser.new_context(locale="en-GB")
    context.add_init_script(WATCH_VIOLATIONS)
    page = context.new_page()
    page.set_default_timeout(15000)
    page.console_texts = []
    page.on("console", lambda message: page.console_texts.append(message.text))
    page.errors = []
    page.on("pageerror", lambda error: page.errors.append(str(error)))
    yield page
    context.close()


def assert_no_violation(page):
    assert page.evaluate("window.cspViolations") == []
    assert [text for text in page.console_texts if "Content Security Policy" in text] == []
    assert page.errors == []


@pytest.mark.django_db(transaction=True)
def test_the_page_signs_in_and_shows_a_domain_with_no_violation(page, live_server, make_user, domain):
    cache.clear()
    make_user("root", password="root-pass-1", is_admin=True, is_superuser=True)
    page.goto(live_server.url + "/admin2/")
    page.fill("#sign-in-domain", domain.name)
    page.fill("#sign-in-username", "root")
    page.fill("#sign-in-password", "root-pass-1")
    page.click("button[type=submit]")
    expect(page.get_by_test_id("operator")).to_be_visible()
    expect(page.get_by_test_id("dashboard-card").first).to_be_visible()
    page.wait_for_function("() => document.fonts.status === 'loaded'")
    page.goto(live_server.url + "/admin2/auth-domains/")
    expect(page.get_by_role("link", name=domain.name, exact=True)).to_be_visible()
    assert_no_violation(page)


@pytest.mark.django_db(transaction=True)
def test_the_docs_render_every_operation_with_no_violation(page, live_server):
    page.goto(live_server.url + "/api/docs/")
    expect(page.locator(".opblock").first).to_be_visible()
    assert page.locator(".opblock").count() > 20
    expect(page.get_by_role("button", name="Authorize")).to_be_visible()
    assert_no_violation(page)
