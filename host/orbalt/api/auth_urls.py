from django.urls import re_path

from orbalt.api.auth_views import LoginView, LogoutView
from orbalt.api.otp_views import SecondFactorConfirmView, SecondFactorView
from orbalt.api.sessions import OwnSessionDetail, OwnSessionList

urlpatterns = [
    re_path(r"^login/?$", LoginView.as_view(), name="login"),
    re_path(r"^logout/?$", LogoutView.as_view(), name="logout"),
    re_path(r"^otp/?$", SecondFactorView.as_view(), name="otp"),
    re_path(r"^otp/confirm/?$", SecondFactorConfirmView.as_view(), name="otp_confirm"),
    re_path(r"^sessions/?$", OwnSessionList.as_view(), name="sessions"),
    re_path(r"^sessions/(?P<id>[0-9]+)/?$", OwnSessionDetail.as_view(), name="session"),
]
