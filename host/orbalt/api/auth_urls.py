from django.urls import re_path

from orbalt.api.auth_views import LoginView, LogoutView
from orbalt.api.sessions import OwnSessionDetail, OwnSessionList

urlpatterns = [
    re_path(r"^login/?$", LoginView.as_view(), name="login"),
    re_path(r"^logout/?$", LogoutView.as_view(), name="logout"),
    re_path(r"^sessions/?$", OwnSessionList.as_view(), name="sessions"),
    re_path(r"^sessions/(?P<id>[0-9]+)/?$", OwnSessionDetail.as_view(), name="session"),
]
