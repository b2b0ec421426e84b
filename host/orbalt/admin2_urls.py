"""The administration front end: every page under /admin2/ answers the application's index page.

The page is the front end's build (frontend/, built by `make build` into static/admin2/); it
routes the path itself, so links and reloads of any of its pages work. The dashboard cards link
to the named pages below.
"""

from pathlib import Path

from django.http import HttpResponse
from django.urls import path, re_path
from django.views.decorators.cache import never_cache

from orbalt.csp import strict_content_security_policy

app_name = "admin2"

INDEX = Path(__file__).resolve().parent / "static" / "admin2" / "index.html"


@never_cache
@strict_content_security_policy
def front_end_page(request, **kwargs):
    try:
        page = INDEX.read_bytes()
    except FileNotFoundError:
        return HttpResponse(
            "The administration front end is not built: run `make build`.",
            status=503,
            content_type="text/plain; charset=utf-8",
        )
    return HttpResponse(page, content_type="text/html; charset=utf-8")


urlpatterns = [
    path("workplaces/", front_end_page, name="workplaces"),
    path("providers/", front_end_page, name="providers"),
    path("auth-domains/", front_end_page, name="auth_domains"),
    re_path(r"^(?P<page>.*)$", front_end_page, name="page"),
]
