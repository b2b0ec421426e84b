"""The first screens (sign-in and the dashboard) load a stylesheet of their own that holds only the
rules of the classes they draw, listed in frontend/first-screen-classes.txt (the build reads it);
the page's whole stylesheet comes once the first screen is drawn. This test draws those screens as
the operators see them (desktop and 390 px, light and dark, administrator and help desk) and
checks that the list names every class they drew on the way, spinners included.

    BROKER_FIRST_SCREEN_CLASSES=write .venv/bin/python -m pytest tests/test_first_screen_browser.py

writes the list anew; then rebuild the page (cd frontend && npx vite build).
"""

import os
from pathlib import Path

import pytest
import test_frontend_browser as frontend

sync_api = pytest.importorskip("playwright.sync_api")
expect = sync_api.expect

browser, demo = frontend.browser, frontend.demo
LISTED = Path(__file__).resolve().parent.parent / "frontend" / "first-screen-classes.txt"

# Set up before the page's scripts: notes every class that any element carries at any moment.
CLASS_RECORDER = """
window.__classes = new Set();
const note = (element) => element.classList && element.classList.forEach((name) => window.__classes.add(name));
new MutationObserver((changes) => {
  for (const change of changes) {
    note(change.target);
    for (const added of change.addedNodes) {
      note(added);
      if (added.querySelectorAll) added.querySelectorAll('[class]').forEach(note);
    }
  }
}).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ['class'] });
"""

VIEWS = [
    ({"width": 1280, "height": 900}, "light"),
    ({"width": 390, "height": 844}, "light"),
    ({"width": 1280, "height": 900}, "dark"),
    ({"width": 390, "height": 844}, "dark"),
]


def drawn_classes(browser, base, viewport, theme, username):
    context = browser.new_context(locale="en-GB", viewport=viewport)
    context.add_init_script("localStorage.setItem('admin2.theme', %r)" % theme)
    context.add_init_script(CLASS_RECORDER)
    page = context.new_page()
    page.set_default_timeout(15000)
    page.goto(base + "/admin2/login")
    expect(page.locator("#sign-in-password")).to_be_visible()
    page.fill("#sign-in-domain", frontend.OPERATORS)
    page.fill("#sign-in-username", username)
    page.fill("#sign-in-password", frontend.PASSWORDS[username])
    page.click("button[type=submit]")
    expect(page.get_by_test_id("dashboard-card")).to_have_count(4)
    expect(page.locator(".chart-mark").first).to_be_attached()
    drawn = set(page.evaluate("[...window.__classes]"))
    # the dashboard as a fresh visit draws it, the first screen of most visits
    page.reload()
    expect(page.get_by_test_id("dashboard-card")).to_have_count(4)
    expect(page.locator(".chart-mark").first).to_be_attached()
    drawn |= set(page.evaluate("[...window.__classes]"))
    context.close()
    return drawn


@pytest.mark.xdist_group("first_screen")
def test_the_first_screen_stylesheet_lists_every_class_the_first_screens_draw(browser, live_server, demo):
    drawn = set()
    for viewport, theme in VIEWS:
        for username in ("admin", "helpdesk"):
            drawn |= drawn_classes(browser, live_server.url, viewport, theme, username)
    assert {"pf-v6-c-card", "pf-v6-c-masthead", "pf-v6-c-form-control", "pf-v6-theme-dark"} <= drawn
    if os.environ.get("BROKER_FIRST_SCREEN_CLASSES") == "write":
        LISTED.write_text("".join(name + "\n" for name in sorted(drawn)))
    listed = set(LISTED.read_text().split())
    assert sorted(drawn - listed) == [], "drawn by a first screen but not in %s" % LISTED.name
