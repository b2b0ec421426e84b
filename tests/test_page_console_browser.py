"""The administration page as an operator's console, in headless Chromium: an ended session that
loses no work, errors in view, English captions, list state in the address, sorting, bulk changes,
big groups, the audit export, the mobile menu and the dark theme."""

import csv
import datetime
import io
import re

import pytest
import test_frontend_browser as frontend
from django.db.models import Q
from django.utils import timezone

from orbalt.models import AuditEvent, AuthToken
from tolvan.core.util.State import State
from tolvan.models import Authenticator, Group, User

sync_api = pytest.importorskip("playwright.sync_api")
expect = sync_api.expect
CYRILLIC = re.compile("[А-Яа-яЁё]")

# the browser, the demo data and a signed-out page, as the page's first browser tests have them
browser, demo, page = frontend.browser, frontend.demo, frontend.page
OPERATORS, PASSWORDS, sign_in, quiet = frontend.OPERATORS, frontend.PASSWORDS, frontend.sign_in, frontend.quiet


def head_office():
    return Authenticator.objects.get(name="Head office")


def users_page(page, query=""):
    page.goto(page.base + "/admin2/auth-domains/%s/users%s" % (head_office().uuid, query))
    return page.get_by_role("grid", name="Users")


def names_in(table):
    return table.locator("tbody td[data-label='User name']").all_inner_texts()


def test_an_ended_session_signs_in_over_the_form_and_saves_it(page, settings):
    settings.BROKER_TOKEN_LIFETIME = 90  # less than the warning's lead: it shows at once
    sign_in(page, "admin")
    expect(page.get_by_test_id("session-warning")).to_contain_text("Your session ends at")
    quiet(page)
    user = User.objects.get(name="helpdesk")
    page.goto(page.base + "/admin2/auth-domains/%s/users/%s" % (user.manager.uuid, user.uuid))
    page.get_by_role("button", name="Change").click()
    page.fill("#gui-real_name", "Typed before the end")
    quiet(page)
    AuthToken.objects.update(created=timezone.now() - datetime.timedelta(hours=1))  # the token ends

    page.get_by_role("button", name="Save").click()
    dialog = page.get_by_test_id("session-dialog")
    expect(dialog).to_contain_text("Sign in as admin (Operators)")
    expect(page.locator("#gui-real_name")).to_have_value("Typed before the end")  # the form is still there
    page.fill("#session-password", "wrong")
    dialog.get_by_role("button", name="Sign in").click()
    expect(dialog).to_contain_text("Wrong password.")
    settings.BROKER_TOKEN_LIFETIME = 43200
    page.fill("#session-password", PASSWORDS["admin"])
    dialog.get_by_role("button", name="Sign in").click()

    # the refused save was made again with the new token
    expect(page.get_by_test_id("notification")).to_contain_text("User helpdesk saved.")
    expect(page.get_by_role("heading", name="helpdesk — Typed before the end")).to_be_visible()
    quiet(page)
    assert User.objects.get(pk=user.pk).real_name == "Typed before the end"
    expect(page.get_by_test_id("session-warning")).to_have_count(0)
    assert page.evaluate("sessionStorage.getItem('admin2.token')") is not None


def test_a_failing_who_am_i_is_retried_and_shown_not_taken_for_a_sign_out(page):
    sign_in(page, "admin")
    token = page.evaluate("sessionStorage.getItem('admin2.token')")
    answers = iter([503, None])

    def flaky(route):
        status = next(answers, None)
        if status is None:
            route.continue_()
        else:
            route.fulfill(status=status, content_type="text/html", body="<html><h1>Service Unavailable</h1></html>")

    page.route(re.compile(r".*/api/auth/me/?$"), flaky)
    page.reload()
    fault = page.get_by_test_id("session-fault")
    expect(fault).to_have_text("The request failed (503 Service Unavailable).")
    expect(page.get_by_role("heading", name="The server cannot be reached")).to_be_visible()
    assert "<h1>" not in page.content().split("session-fault")[1][:200]
    # tried again by itself; the token was kept all along
    expect(page.get_by_test_id("dashboard-card")).to_have_count(4)
    assert page.evaluate("sessionStorage.getItem('admin2.token')") == token
    expect(page).to_have_url(re.compile("/admin2/$"))


def test_errors_in_view(page):
    sign_in(page, "admin")
    # a refused field: marked, scrolled to and focused
    page.set_viewport_size({"width": 1280, "height": 500})
    users_page(page)
    page.get_by_role("button", name="New user").first.click()
    page.fill("#gui-name", "weakling")
    page.fill("#gui-password", "123")
    page.get_by_role("button", name="Create").click()
    expect(page.get_by_test_id("error-password").first).to_be_visible()
    expect(page.locator("#gui-password")).to_be_focused()
    expect(page.locator("#gui-password")).to_have_attribute("aria-invalid", "true")
    expect(page.locator("#gui-password")).to_be_in_viewport()
    quiet(page)
    assert not User.objects.filter(name="weakling").exists()
    page.keyboard.press("Escape")

    # a change is refused with its message alone: shown at the field it names
    quiet(page)
    helpdesk = User.objects.get(name="helpdesk")
    page.goto(page.base + "/admin2/auth-domains/%s/users/%s" % (helpdesk.manager.uuid, helpdesk.uuid))
    page.get_by_role("button", name="Change").click()
    page.fill("#gui-password", "123")
    page.get_by_role("button", name="Save").click()
    expect(page.get_by_test_id("error-password")).to_contain_text("This password is too short.")
    expect(page.locator("#gui-password")).to_be_focused()
    expect(page.get_by_test_id("form-error")).to_have_count(0)
    page.keyboard.press("Escape")

    # one's own account may be changed, and is not offered for deletion (the API refuses it)
    quiet(page)
    admin = User.objects.get(name="admin")
    page.goto(page.base + "/admin2/auth-domains/%s/users/%s" % (admin.manager.uuid, admin.uuid))
    expect(page.get_by_role("button", name="Change")).to_be_visible()
    expect(page.get_by_role("button", name="Delete")).to_have_count(0)

    # a failed load with a proxy's HTML page: a short message with the status, and a Retry
    page.set_viewport_size({"width": 1280, "height": 900})
    failures = {"left": 1}

    def proxy_error(route):
        if failures["left"]:
            failures["left"] -= 1
            route.fulfill(status=502, content_type="text/html", body="<html><body><h1>Bad gateway</h1></body></html>")
        else:
            route.continue_()

    page.route(re.compile(r".*/users/\?.*"), proxy_error)
    table = users_page(page)
    error = page.get_by_test_id("load-error")
    expect(error).to_contain_text("The request failed (502 Bad Gateway).")
    expect(error).not_to_contain_text("<h1>")
    error.get_by_role("button", name="Retry").click()
    expect(table.locator("tbody tr")).to_have_count(10)


def test_english_captions_for_what_the_api_sends_in_russian(page):
    sign_in(page, "admin")
    main = page.locator("main")
    expect(page.get_by_test_id("dashboard-card")).to_have_count(4)
    expect(page.get_by_test_id("chart-users")).to_be_visible()
    text = main.inner_text()
    assert not CYRILLIC.search(text), text
    for caption in ("Workplaces", "Resource providers", "Workplace pools", "Authentication domains", "Assigned"):
        assert caption in text
    quiet(page)
    page.goto(page.base + "/admin2/auth-domains/%s/groups" % head_office().uuid)
    page.get_by_role("button", name="New group").first.click()
    expect(page.get_by_test_id("kind-group")).to_have_text("Group")
    page.get_by_test_id("kind-meta").click()
    expect(page.get_by_role("dialog")).to_contain_text("New Meta group")

    # in Russian, the API's own words stay
    page.keyboard.press("Escape")
    page.get_by_role("button", name="RU").click()
    page.goto(page.base + "/admin2/")
    expect(page.get_by_test_id("dashboard-card").first).to_contain_text("Рабочие места")


def test_list_state_lives_in_the_address(page):
    sign_in(page, "admin")
    table = users_page(page)
    expect(table.locator("tbody tr")).to_have_count(10)
    first_page = names_in(table)
    page.get_by_role("button", name="Go to next page").first.click()
    expect(page).to_have_url(re.compile(r"[?&]page=2"))
    # the first page's rows stay until the second page's listing has come back
    expect(table.locator("tbody td[data-label='User name']")).not_to_have_text(first_page)
    second_page = names_in(table)
    page.get_by_role("textbox", name="Search").fill("a")
    page.keyboard.press("Enter")
    expect(page).to_have_url(re.compile(r"[?&]search=a"))
    expect(page).not_to_have_url(re.compile(r"page=2"))
    table.get_by_role("button", name="Real name").click()
    expect(page).to_have_url(re.compile(r"ordering=real_name"))
    table.get_by_role("button", name="Real name").click()
    expect(page).to_have_url(re.compile(r"ordering=-real_name"))
    page.locator("#top-pager-top-toggle").click()
    page.get_by_role("menuitem", name="20 per page").click()
    expect(page).to_have_url(re.compile(r"per_page=20"))
    matching = Q(name__icontains="a") | Q(real_name__icontains="a") | Q(comments__icontains="a")
    expected = list(
        User.objects.filter(matching, manager=head_office())
        .order_by("-real_name", "-id")
        .values_list("name", flat=True)
    )[:20]
    expect(table.locator("tbody tr")).to_have_count(20)
    shown = names_in(table)
    assert shown == expected

    page.reload()
    expect(page.get_by_role("textbox", name="Search")).to_have_value("a")
    expect(table.locator("tbody tr")).to_have_count(len(expected))
    assert names_in(table) == shown
    for _ in range(4):  # per page, sorted twice, searched
        page.go_back()
    expect(page).to_have_url(re.compile(r"[?&]page=2$"))
    # the rows of the earlier address are shown until its listing has come back
    expect(table.locator("tbody td[data-label='User name']")).to_have_text(second_page)


def test_bulk_block_of_three_users_and_unblock(page):
    sign_in(page, "admin")
    table = users_page(page, "?ordering=name")
    rows = table.locator("tbody tr")
    expect(rows).to_have_count(10)
    chosen = names_in(table)[:3]
    for index in range(3):
        rows.nth(index).get_by_role("checkbox").check()
    expect(page.get_by_test_id("chosen-count")).to_have_text("3 chosen")
    page.get_by_role("button", name="Block", exact=True).click()
    dialog = page.get_by_role("dialog")
    expect(dialog).to_contain_text("Block 3 users?")
    dialog.get_by_role("button", name="Block").click()
    expect(page.get_by_test_id("notification")).to_contain_text("3 users blocked.")
    quiet(page)
    assert sorted(User.objects.filter(name__in=chosen).values_list("state", flat=True)) == [State.BLOCKED] * 3
    expect(rows.filter(has_text="Blocked")).to_have_count(3)
    expect(page.get_by_test_id("chosen-count")).to_have_count(0)

    for index in range(3):
        rows.nth(index).get_by_role("checkbox").check()
    page.get_by_role("button", name="Unblock").click()
    page.get_by_role("dialog").get_by_role("button", name="Unblock").click()
    expect(page.get_by_test_id("notification").last).to_contain_text("3 users unblocked.")
    quiet(page)
    assert set(User.objects.filter(name__in=chosen).values_list("state", flat=True)) == {State.ACTIVE}


def test_row_menu_deletes_and_the_counts_follow(page):
    sign_in(page, "admin")
    quiet(page)
    head = head_office()
    quiet(page)
    before = User.objects.filter(manager=head).count()
    table = users_page(page, "?ordering=-name")
    expect(page.get_by_role("tab", name="Users (%d)" % before)).to_be_visible()
    expect(table.locator("tbody tr").first).to_be_visible()  # the rows may come after the counts
    first = names_in(table)[0]
    table.locator("tbody tr").first.get_by_role("button", name="Actions").click()
    page.get_by_role("menuitem", name="Delete").click()
    page.get_by_role("dialog").get_by_role("button", name="Delete").click()
    expect(page.get_by_test_id("notification")).to_contain_text("User %s deleted." % first)
    expect(page.get_by_role("tab", name="Users (%d)" % (before - 1))).to_be_visible()
    quiet(page)
    assert not User.objects.filter(manager=head, name=first).exists()


def test_sorted_listings(page):
    sign_in(page, "admin")
    page.goto(page.base + "/admin2/auth-domains")
    table = page.get_by_role("grid", name="Authentication domains")
    table.get_by_role("button", name="Users").click()
    table.get_by_role("button", name="Users").click()
    expect(page).to_have_url(re.compile("ordering=-users_count"))
    page.wait_for_load_state("networkidle")
    counts = [int(text) for text in table.locator("tbody td[data-label='Users']").all_inner_texts()]
    assert counts == sorted(counts, reverse=True) and len(counts) > 1


def test_a_group_of_five_thousand_members_is_paged(page):
    quiet(page)
    head = head_office()
    members = (User(name="member%04d" % n, manager=head, real_name="Member %d" % n) for n in range(5000))
    quiet(page)
    User.objects.bulk_create(members)
    quiet(page)
    group = Group.objects.create(name="Five thousand", manager=head)
    quiet(page)
    group.users.set(User.objects.filter(name__startswith="member"))
    sign_in(page, "admin")
    page.goto(page.base + "/admin2/auth-domains/%s/groups/%s" % (head.uuid, group.uuid))
    members = page.get_by_role("grid", name="Users")
    expect(members.locator("tbody tr")).to_have_count(20)
    expect(page.get_by_role("heading", name="Users (5000)")).to_be_visible()
    page.get_by_role("navigation", name="Pages of Users, below").get_by_role("button", name="Go to last page").click()
    expect(members.locator("tbody tr")).to_have_count(20)
    expect(page).to_have_url(re.compile(r"[?&]members_page=250"))
    expect(members.locator("tbody tr").last).to_contain_text("member4999")
    page.reload()  # the page of members outlives a reload
    expect(members.locator("tbody tr").last).to_contain_text("member4999")
    page.get_by_role("textbox", name="Search in Users").fill("member4321")
    expect(members.locator("tbody tr")).to_have_count(1)
    expect(members).to_contain_text("Member 4321")
    assert page.locator("tr").count() < 40  # never the whole list in the page
    expect(page).to_have_url(re.compile(r"[?&]members_search=member4321"))
    expect(page).not_to_have_url(re.compile("members_page="))
    page.reload()
    expect(page.get_by_role("textbox", name="Search in Users")).to_have_value("member4321")
    expect(members.locator("tbody tr")).to_have_count(1)
    page.go_back()  # from the search (one step however long) to the last page
    expect(page).to_have_url(re.compile(r"[?&]members_page=250$"))
    expect(members.locator("tbody tr").last).to_contain_text("member4999")


def test_the_user_form_finds_groups_as_typed(page):
    sign_in(page, "admin")
    users_page(page)
    descriptions = []
    page.on("response", lambda response: "/users/gui" in response.url and descriptions.append(response))
    requested = []
    page.on("request", lambda request: requested.append(request.url))
    page.get_by_role("button", name="New user").first.click()
    page.fill("#gui-name", "newcomer")
    page.locator("#gui-groups").fill("Fin")
    page.get_by_role("option", name="Finance", exact=True).click()
    page.get_by_role("button", name="Create").click()
    expect(page.get_by_test_id("notification")).to_contain_text("User newcomer created.")
    quiet(page)
    newcomer = User.objects.get(name="newcomer")
    assert list(newcomer.groups.values_list("name", flat=True)) == ["Finance"]
    searches = [url for url in requested if "/groups/?" in url]
    assert searches and all("search=" in url and "limit=20" in url for url in searches)
    assert page.locator("[id^='gui-groups-'][type=checkbox]").count() == 0
    # the description came without the domain's groups
    (created_form,) = descriptions
    assert "choices=search" in created_form.url
    groups_field = next(field for field in created_form.json() if field["name"] == "groups")
    assert groups_field["choices"] == [] and groups_field["search"]["type"] == "group"

    # changed, the user's own groups are named, and only they come with the description
    quiet(page)
    Group.objects.get(manager=head_office(), name="Legal").users.add(newcomer)
    users_page(page, "?search=newcomer")
    page.get_by_role("button", name="Actions").first.click()
    page.get_by_role("menuitem", name="Change").click()
    chosen = page.get_by_role("list", name="Chosen groups")
    expect(chosen).to_contain_text("Finance")
    expect(chosen).to_contain_text("Legal")
    changed_form = descriptions[-1]
    assert "record=%s" % newcomer.uuid in changed_form.url
    groups_field = next(field for field in changed_form.json() if field["name"] == "groups")
    assert sorted(choice["text"] for choice in groups_field["choices"]) == ["Finance", "Legal"]
    page.get_by_role("button", name="Remove Legal").click()
    page.get_by_role("button", name="Save").click()
    expect(page.get_by_test_id("notification").last).to_contain_text("User newcomer saved.")
    quiet(page)
    assert list(newcomer.groups.values_list("name", flat=True)) == ["Finance"]


def test_the_meta_group_form_offers_plain_groups_first_and_says_when_more_match(page):
    quiet(page)
    head = head_office()
    # more meta groups that match, and come first by name, than a page of matches holds
    for number in range(25):
        Group.objects.create(name="Audit of Finance %02d" % number, manager=head, is_meta=True)
    sign_in(page, "admin")
    page.goto(page.base + "/admin2/auth-domains/%s/groups" % head.uuid)
    page.get_by_role("button", name="New group").first.click()
    page.get_by_test_id("kind-meta").click()
    page.locator("#gui-groups").fill("Fin")
    expect(page.get_by_role("option", name="Finance", exact=True)).to_be_visible()
    expect(page.get_by_role("option", name=re.compile("Audit of Finance"))).to_have_count(0)
    expect(page.get_by_test_id("more-groups")).to_have_count(0)
    quiet(page)
    for number in range(25):
        Group.objects.create(name="Finance branch %02d" % number, manager=head)
    page.locator("#gui-groups").fill("Finance b")
    expect(page.get_by_role("option", name=re.compile("Finance branch"))).to_have_count(20)
    expect(page.get_by_test_id("more-groups")).to_have_text("More groups match: type more of the name.")
    page.locator("#gui-groups").fill("Finance branch 2")
    expect(page.get_by_role("option", name=re.compile("Finance branch"))).to_have_count(5)
    expect(page.get_by_test_id("more-groups")).to_have_count(0)


def test_audit_export_of_the_filtered_entries(page):
    sign_in(page, "admin")
    quiet(page)
    AuditEvent.objects.create(
        operator_domain=OPERATORS,
        operator="admin",
        client_ip="127.0.0.1",
        object_class="User",
        object_id="x",
        object_name="=cmd|' /C calc'!A0",
        action="delete",
    )
    page.get_by_role("link", name="Audit trail").click()
    expect(page.get_by_role("region", name="Filters").get_by_text("Action", exact=True)).to_be_visible()
    page.get_by_label("Action").select_option("delete")
    expect(page.get_by_role("grid", name="Audit trail").locator("tbody tr")).to_have_count(1)
    with page.expect_download() as waiting:
        page.get_by_role("button", name="Export CSV").click()
    download = waiting.value
    assert download.suggested_filename == "audit.csv"
    rows = list(csv.reader(io.StringIO(open(download.path(), encoding="utf-8").read())))
    assert rows[0][:3] == ["created", "operator_domain", "operator"]
    assert [row[rows[0].index("object_name")] for row in rows[1:]] == ["'=cmd|' /C calc'!A0"]
    page.get_by_role("button", name="Reset the filters").click()
    expect(page.get_by_label("Action")).to_have_value("")
    expect(page.get_by_role("grid", name="Audit trail").locator("tbody tr")).not_to_have_count(1)


def test_the_audit_filters_live_in_the_address(page):
    sign_in(page, "admin")
    quiet(page)
    for operator, action in (("admin", "delete"), ("helpdesk", "delete"), ("admin", "update")):
        AuditEvent.objects.create(
            operator_domain=OPERATORS,
            operator=operator,
            client_ip="127.0.0.1",
            object_class="User",
            object_id="x",
            object_name="someone",
            action=action,
        )
    page.get_by_role("link", name="Audit trail").click()
    rows = page.get_by_role("grid", name="Audit trail").locator("tbody tr")
    everything = AuditEvent.objects.count()
    page.get_by_label("Action").select_option("delete")
    expect(page).to_have_url(re.compile(r"[?&]action=delete"))
    expect(rows).to_have_count(2)
    page.get_by_label("Operator", exact=True).fill("helpdesk")
    expect(page).to_have_url(re.compile(r"[?&]operator=helpdesk"))
    expect(rows).to_have_count(1)
    expect(rows).to_contain_text("helpdesk")

    page.reload()
    expect(page.get_by_label("Action")).to_have_value("delete")
    expect(page.get_by_label("Operator", exact=True)).to_have_value("helpdesk")
    expect(rows).to_have_count(1)
    page.go_back()
    expect(page).not_to_have_url(re.compile("operator="))
    expect(page.get_by_label("Operator", exact=True)).to_have_value("")
    expect(page.get_by_label("Action")).to_have_value("delete")
    expect(rows).to_have_count(2)
    page.go_back()
    expect(page.get_by_label("Action")).to_have_value("")
    expect(rows).to_have_count(min(everything, 10))
    page.go_forward()
    expect(page.get_by_label("Action")).to_have_value("delete")
    expect(rows).to_have_count(2)

    # an address typed in or linked to filters too; a value the filter does not offer is no filter
    page.goto(page.base + "/admin2/audit?action=update&object_class=Nothing")
    expect(page.get_by_label("Action")).to_have_value("update")
    expect(page.get_by_label("Object class")).to_have_value("")
    expect(rows).to_have_count(1)


def test_the_mobile_menu_closes_after_a_choice(browser, live_server, demo):
    context = browser.new_context(locale="en-GB", viewport={"width": 390, "height": 844})
    page = context.new_page()
    page.goto(live_server.url + "/admin2/login")
    page.fill("#sign-in-domain", OPERATORS)
    page.fill("#sign-in-username", "admin")
    page.fill("#sign-in-password", PASSWORDS["admin"])
    page.click("button[type=submit]")
    expect(page.get_by_test_id("dashboard-card")).to_have_count(4)
    sidebar = page.locator(".pf-v6-c-page__sidebar")
    collapsed = re.compile(r"\bpf-m-collapsed\b")
    expect(sidebar).to_have_class(collapsed)
    page.get_by_role("button", name="Menu").click()
    expect(sidebar).not_to_have_class(collapsed)
    page.get_by_role("navigation", name="Main menu").get_by_role("link", name="Resource providers").click()
    expect(page.get_by_role("heading", name="Resource providers")).to_be_visible()
    expect(sidebar).to_have_class(collapsed)
    assert sidebar.bounding_box()["width"] == 0
    context.close()


def test_a_narrow_screen_sorts_by_a_choice_of_order(browser, live_server, demo):
    head = head_office()
    context = browser.new_context(locale="en-GB", viewport={"width": 390, "height": 844})
    page = context.new_page()
    page.set_default_timeout(15000)
    page.base = live_server.url
    page.goto(page.base + "/admin2/login")
    page.fill("#sign-in-domain", OPERATORS)
    page.fill("#sign-in-username", "admin")
    page.fill("#sign-in-password", PASSWORDS["admin"])
    page.click("button[type=submit]")
    expect(page.get_by_test_id("dashboard-card")).to_have_count(4)
    table = users_page(page)
    expect(table.locator("thead")).to_be_hidden()  # the rows are cards
    order = page.get_by_role("combobox", name="Sort by")
    order.select_option(label="Real name, descending")
    expect(page).to_have_url(re.compile(r"[?&]ordering=-real_name"))
    expected = list(User.objects.filter(manager=head).order_by("-real_name", "-id").values_list("name", flat=True))
    expect(table.locator("tbody td[data-label='User name']")).to_have_text(expected[:10])
    page.reload()
    expect(order).to_have_value("-real_name")
    # in Russian, the pager above the cards has no English word
    page.get_by_role("button", name="RU").click()
    expect(page.get_by_role("combobox", name="Порядок")).to_be_visible()
    expect(page.locator(".pf-v6-c-pagination").first).to_contain_text(re.compile(r"1 - 10 из \d+"))
    expect(page.locator(".pf-v6-c-pagination").first).not_to_contain_text(re.compile("[A-Za-z]"))
    quiet(page)
    context.close()

    wide = browser.new_context(locale="en-GB", viewport={"width": 1440, "height": 900})
    page = wide.new_page()
    page.base = live_server.url
    sign_in(page, "admin")
    users_page(page)
    expect(page.get_by_role("combobox", name="Sort by")).to_be_hidden()  # the headers sort
    quiet(page)
    wide.close()


def test_dark_theme_follows_the_system_and_the_switch(browser, live_server, demo):
    context = browser.new_context(locale="en-GB", color_scheme="dark")
    page = context.new_page()
    page.goto(live_server.url + "/admin2/login")
    html = page.locator("html")
    expect(html).to_have_class(re.compile("pf-v6-theme-dark"))
    page.fill("#sign-in-domain", OPERATORS)
    page.fill("#sign-in-username", "admin")
    page.fill("#sign-in-password", PASSWORDS["admin"])
    page.click("button[type=submit]")
    switch = page.get_by_role("switch", name="Dark theme")
    expect(switch).to_be_checked()
    page.locator("label[for=theme-switch]").click()
    expect(html).not_to_have_class(re.compile("pf-v6-theme-dark"))
    page.reload()
    expect(html).not_to_have_class(re.compile("pf-v6-theme-dark"))  # the choice is kept
    context.close()


def test_a_refusal_of_the_whole_form_is_focused_at_its_top(page):
    sign_in(page, "helpdesk")
    quiet(page)
    frontend.peer_who_gains_rights(page)
    page.fill("#gui-comments", "Taken over")
    page.get_by_role("button", name="Save").click()
    message = page.get_by_test_id("form-error")
    expect(message).to_be_visible()
    expect(message).to_be_in_viewport()
    assert page.evaluate("document.activeElement.contains(document.querySelector('[data-testid=form-error]'))")
