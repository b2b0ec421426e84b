"""The administration page is served by the application: every path under /admin2/ answers its index."""

import pytest
from django.urls import reverse

from orbalt import admin2_urls


@pytest.fixture
def index_page(tmp_path, monkeypatch):
    page = tmp_path / "index.html"
    page.write_text('<!doctype html><script type="module" src="/static/admin2/assets/index-abc.js"></script>')
    monkeypatch.setattr(admin2_urls, "INDEX", page)
    return page


@pytest.mark.parametrize(
    "path",
    ["/admin2/", "/admin2", "/admin2/auth-domains/", "/admin2/auth-domains/a-b/users/c-d", "/admin2/no/such/page"],
)
def test_every_path_answers_the_index(client, index_page, path):
    response = client.get(path, follow=True)
    assert response.status_code == 200
    assert response.content == index_page.read_bytes()
    assert response["Content-Type"] == "text/html; charset=utf-8"
    assert "no-cache" in response["Cache-Control"]


def test_root_leads_to_the_page(client):
    response = client.get("/")
    assert (response.status_code, response["Location"]) == (302, "/admin2/")


@pytest.mark.parametrize(
    "name, path",
    [
        ("admin2:workplaces", "/admin2/workplaces/"),
        ("admin2:providers", "/admin2/providers/"),
        ("admin2:auth_domains", "/admin2/auth-domains/"),
    ],
)
def test_dashboard_link_names_resolve_to_pages(name, path):
    assert reverse(name) == path


def test_without_a_build_the_page_says_how_to_make_it(client, tmp_path, monkeypatch):
    monkeypatch.setattr(admin2_urls, "INDEX", tmp_path / "missing.html")
    response = client.get("/admin2/")
    assert response.status_code == 503 and b"make build" in response.content


def test_the_committed_build_is_served_with_its_assets(client):
    """The real build: its index names hashed assets that whitenoise serves for good."""
    if not admin2_urls.INDEX.exists():
        pytest.fail("the front end is not built (make build)")
    page = client.get("/admin2/").content.decode()
    assets = [part.split('"')[0] for part in page.split('"/static/admin2/assets/')[1:]]
    assert any(name.endswith(".js") for name in assets) and any(name.endswith(".css") for name in assets)
    for name in assets:
        response = client.get("/static/admin2/assets/" + name)
        assert response.status_code == 200, name
        assert "immutable" in response["Cache-Control"], name
