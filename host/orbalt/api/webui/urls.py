"""Routes of the administration screens. "authenticatiors" is spelled as the front end calls it."""

from django.urls import path, re_path

from orbalt.api.webui.views.dashboard import Dashboard
from orbalt.api.webui.views.pellam import AuthGroupManagers

DOMAIN = r"^authenticatiors/(?P<auth_uuid>[^/]+)"


def route(pattern, view, actions, name):
    return re_path(DOMAIN + pattern + r"/?$", view.as_view(actions), name=name)


groups = AuthGroupManagers
urlpatterns = [
    route(r"/groups", groups, {"get": "list", "post": "create"}, "groups"),
    route(r"/groups/types", groups, {"get": "get_types"}, "group-types"),
    route(r"/groups/gui/(?P<group_type>[^/]+)", groups, {"get": "gui"}, "group-gui"),
    route(r"/groups/gui", groups, {"get": "gui"}, "group-gui-default"),
    route(r"/groups/(?P<uuid>[^/]+)", groups, {"get": "retrieve", "put": "update", "delete": "delete"}, "group"),
    route(r"/groups/(?P<uuid>[^/]+)/users", groups, {"get": "get_users"}, "group-users"),
    route(r"/groups/(?P<uuid>[^/]+)/pools", groups, {"get": "get_services_pools"}, "group-pools"),
]

urlpatterns += [
    path("dashboard/", Dashboard.as_view(), name="dashboard"),
]
