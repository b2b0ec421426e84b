"""Routes of the administration screens. "authenticatiors" is spelled as the front end calls it."""

from django.urls import path, re_path

from orbalt.api.webui.views.dashboard import Dashboard
from orbalt.api.webui.views.pellam import AuthGroupManagers

DOMAIN = r"^authenticatiors/(?P<auth_uuid>[^/]+)"


def route(pattern, view, actions, name):
    return re_path(DOMAIN + pattern + r"/?$", view.as_view(actions), name=name)


groups = AuthGroupManagers
urlpatterns = [
    route(r"/groups", groups, {"get": "list"}, "groups"),
    route(r"/groups/(?P<uuid>[^/]+)", groups, {"get": "retrieve"}, "group"),
]

urlpatterns += [
    path("dashboard/", Dashboard.as_view(), name="dashboard"),
]
