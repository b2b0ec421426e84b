from django.urls import include, path, re_path
from django.views.generic import RedirectView
from drf_spectacular.views import SpectacularAPIView

from orbalt.api.docs import ApiDocsView
from orbalt.api.health import HealthView
from orbalt.api.me import SignedInOperatorView
from orbalt.metrics import metrics_view

urlpatterns = [
    path("api/health/", HealthView.as_view(), name="health"),
    re_path(r"^api/auth/me/?$", SignedInOperatorView.as_view(), name="me"),
    path("api/auth/", include("orbalt.api.auth_urls")),
    path("api/webui/", include("orbalt.api.webui.urls")),
    path("admin2/", include("orbalt.admin2_urls")),
    path("", RedirectView.as_view(url="/admin2/"), name="home"),
    path("api/schema/", SpectacularAPIView.as_view(), name="schema"),
    path("api/docs/", ApiDocsView.as_view(url_name="schema"), name="docs"),
    path("metrics", metrics_view, name="metrics"),
]

# Errors outside the API's own handling are answered in JSON as well.
handler400 = "orbalt.exceptions.bad_request"
handler403 = "orbalt.exceptions.permission_denied"
handler404 = "orbalt.exceptions.page_not_found"
handler500 = "orbalt.exceptions.server_error"
