from django.urls import include, path

urlpatterns = [
    path("api/auth/", include("orbalt.api.auth_urls")),
    path("api/webui/", include("orbalt.api.webui.urls")),
    path("admin2/", include("orbalt.admin2_urls")),
]
