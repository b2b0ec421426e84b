from django.urls import include, path
from drf_spectacular.views import SpectacularAPIView, SpectacularSwaggerView

from orbalt.api.audit import AuditEventList
from orbalt.api.health import HealthView
from orbalt.metrics import metrics_view

urlpatterns = [
    path("api/webui/audit/", AuditEventList.as_view(), name="audit"),
    path("api/health/", HealthView.as_view(), name="health"),
    path("api/auth/", include("orbalt.api.auth_urls")),
    path("api/webui/", include("orbalt.api.webui.urls")),
    path("admin2/", include("orbalt.admin2_urls")),
    path("api/schema/", SpectacularAPIView.as_view(), name="schema"),
    path("api/docs/", SpectacularSwaggerView.as_view(url_name="schema"), name="docs"),
    path("metrics", metrics_view, name="metrics"),
]

# Errors outside the API's own handling are answered in JSON as well.
handler400 = "orbalt.exceptions.bad_request"
handler403 = "orbalt.exceptions.permission_denied"
handler404 = "orbalt.exceptions.page_not_found"
handler500 = "orbalt.exceptions.server_error"
