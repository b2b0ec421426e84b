"""Every route under /api/webui/ is declared in orbalt.api.webui.urls, none in the project's URLconf."""

from django.urls import URLResolver, get_resolver, reverse


def test_the_project_routes_api_webui_only_through_its_include():
    top = get_resolver().url_patterns
    webui = [entry for entry in top if str(entry.pattern).lstrip("^").startswith("api/webui")]
    assert len(webui) == 1 and isinstance(webui[0], URLResolver), webui
    assert webui[0].urlconf_module.__name__ == "orbalt.api.webui.urls"


def test_the_moved_routes_keep_their_paths():
    assert reverse("audit") == "/api/webui/audit/"
    assert reverse("audit_export") == "/api/webui/audit/export.csv"
    assert reverse("domains") == "/api/webui/authenticatiors/"
    assert reverse("domain", kwargs={"auth_uuid": "a-b"}) == "/api/webui/authenticatiors/a-b"
    assert reverse("pools") == "/api/webui/pools/"
    assert reverse("providers") == "/api/webui/providers/"
