from django.urls import re_path

from orbalt.api.auth_views import LoginView, LogoutView

urlpatterns = [
    re_path(r"^login/?$", LoginView.as_view(), name="login"),
    re_path(r"^logout/?$", LogoutView.as_view(), name="logout"),
]
