"""`ordering` of the listings: named columns, descending with `-`, refused when unknown, at a fixed cost."""

import pytest

from orbalt.api.ordering import DOMAIN_COLUMNS, GROUP_COLUMNS, POOL_COLUMNS, PROVIDER_COLUMNS, USER_COLUMNS
from tolvan.core.util.State import State
from tolvan.models import Authenticator


def names(answer):
    body = answer.json()
    return [entry["name"] for entry in (body["results"] if isinstance(body, dict) else body)]


@pytest.fixture
def admin_client(make_client, make_domain):
    """A superuser of another domain, so that the listings hold only the test's records."""
    return make_client(superuser=True, manager=make_domain())


@pytest.fixture
def people(domain, make_user):
    make_user("carol", real_name="Adams", state=State.BLOCKED)
    make_user("alice", real_name="Carter", is_admin=True)
    make_user("bob", real_name="Baker", state=State.INACTIVE)
    return "/api/webui/authenticatiors/%s/users/" % domain.uuid


@pytest.mark.parametrize(
    "ordering, expected",
    [
        ("", ["alice", "bob", "carol"]),
        ("name", ["alice", "bob", "carol"]),
        ("-name", ["carol", "bob", "alice"]),
        ("real_name", ["carol", "bob", "alice"]),
        ("-is_admin,name", ["alice", "bob", "carol"]),
        ("state,-name", ["alice", "carol", "bob"]),  # A, B, I
    ],
)
def test_users_sorted_by_named_columns_paged_or_not(admin_client, people, ordering, expected):
    assert names(admin_client.get(people, {"ordering": ordering})) == expected
    paged = admin_client.get(people, {"ordering": ordering, "limit": 2, "offset": 1})
    assert names(paged) == expected[1:3]


def test_groups_by_kind_then_name(admin_client, domain, make_group):
    plain = make_group("zeta")
    make_group("alpha", is_meta=True, members=[plain])
    make_group("beta")
    url = "/api/webui/authenticatiors/%s/groups/" % domain.uuid
    assert names(admin_client.get(url, {"ordering": "kind,name"})) == ["beta", "zeta", "alpha"]
    assert names(admin_client.get(url, {"ordering": "-comments,-name"})) == ["zeta", "beta", "alpha"]


@pytest.mark.parametrize(
    "route, ordering",
    [
        ("users/", "password"),
        ("users/", "name,-manager__name"),
        ("groups/", "-"),
        ("groups/", "name,"),
    ],
)
def test_an_unknown_column_is_refused_with_the_accepted_ones(admin_client, domain, route, ordering):
    answer = admin_client.get("/api/webui/authenticatiors/%s/%s" % (domain.uuid, route), {"ordering": ordering})
    assert answer.status_code == 400
    message = answer.json()["ordering"][0]
    assert "accepted" in message and "name" in message


def test_browse_listings_sort_and_refuse(admin_client, make_domain, make_user):
    small, big = make_domain("Aardvark"), make_domain("Zebra")
    Authenticator.objects.exclude(pk__in=[small.pk, big.pk]).update(name="Other")
    for _ in range(3):
        make_user(manager=big)
    make_user(manager=small)
    answer = admin_client.get("/api/webui/authenticatiors/", {"ordering": "-users_count", "search": "a"})
    assert names(answer)[:2] == ["Zebra", "Aardvark"]
    assert names(admin_client.get("/api/webui/authenticatiors/", {"ordering": "-name"}))[0] == "Zebra"
    for route in ("authenticatiors/", "pools/", "providers/"):
        refused = admin_client.get("/api/webui/" + route, {"ordering": "uuid"})
        assert refused.status_code == 400 and "ordering" in refused.json()


def test_a_sorted_page_costs_what_an_unsorted_one_does(admin_client, domain, make_user, django_assert_num_queries):
    for _ in range(30):
        make_user()
    url = "/api/webui/authenticatiors/%s/users/" % domain.uuid
    admin_client.get(url, {"limit": 10})  # warm the caches of the first request
    from django.db import connection
    from django.test.utils import CaptureQueriesContext

    with CaptureQueriesContext(connection) as unsorted:
        admin_client.get(url, {"limit": 10})
    with django_assert_num_queries(len(unsorted)):
        answer = admin_client.get(url, {"limit": 10, "offset": 10, "ordering": "-last_access,real_name"})
    assert answer.status_code == 200 and len(answer.json()["results"]) == 10
    with django_assert_num_queries(len(unsorted)):
        admin_client.get("/api/webui/authenticatiors/%s/users/" % domain.uuid, {"limit": 10, "ordering": "-name"})


def test_the_description_names_the_columns(admin_client):
    schema = admin_client.get("/api/schema/?format=json").json()
    listings = {
        "/api/webui/authenticatiors/{auth_uuid}/users/": USER_COLUMNS,
        "/api/webui/authenticatiors/{auth_uuid}/groups/": GROUP_COLUMNS,
        "/api/webui/authenticatiors/": DOMAIN_COLUMNS,
        "/api/webui/pools/": POOL_COLUMNS,
        "/api/webui/providers/": PROVIDER_COLUMNS,
    }
    for path, columns in listings.items():
        parameters = {p["name"]: p for p in schema["paths"][path]["get"]["parameters"]}
        text = parameters["ordering"]["description"]
        assert all("`%s`" % name in text for name in columns), (path, text)


def test_the_refusal_in_russian(admin_client, domain):
    answer = admin_client.get(
        "/api/webui/authenticatiors/%s/users/" % domain.uuid, {"ordering": "colour"}, HTTP_ACCEPT_LANGUAGE="ru"
    )
    assert answer.json()["ordering"] == ["Неизвестный столбец «colour»; допустимы: %s." % ", ".join(USER_COLUMNS)]


@pytest.mark.parametrize(
    "ordering, expected",
    [("name", ["alpha", "nc4-desk", "Support", "Zeta"]), ("-name", ["Zeta", "Support", "nc4-desk", "alpha"])],
)
def test_texts_sort_in_any_letter_case(admin_client, domain, make_group, ordering, expected):
    for name in ("Support", "nc4-desk", "Zeta", "alpha"):
        make_group(name)
    url = "/api/webui/authenticatiors/%s/groups/" % domain.uuid
    assert names(admin_client.get(url, {"ordering": ordering})) == expected
