"""Every route under /api/webui/: the administration screens. "authenticatiors" is spelled as the
front end calls it."""

from django.urls import path, re_path

from orbalt.api.audit import AuditEventList, AuditExport
from orbalt.api.lockouts import UserLockOut
from orbalt.api.otp_views import UserSecondFactorView
from orbalt.api.sessions import UserSessionDetail, UserSessionList
from orbalt.api.webui.actions import RoleActionList, UserActionList
from orbalt.api.webui.browse import PoolList, ProviderList
from orbalt.api.webui.roles import RoleDetail, RoleHolderList, RoleList, RolePermissionList
from orbalt.api.webui.scope import UserScopeView
from orbalt.api.webui.scoped_dashboard import ScopedDashboard
from orbalt.api.webui.views.pellam import AuthGroupManagers
from orbalt.api.webui.views.varnel import AuthUserManagers
from orbalt.directory.api import DirectorySyncView, DirectoryTestView, DirectoryView, DomainsView, DomainView

DOMAIN = r"^authenticatiors/(?P<auth_uuid>[^/]+)"


def route(pattern, view, actions, name):
    # Only the mapped methods: a view set's own `delete` must not answer DELETE on its other routes.
    methods = [*actions, "head", "options"]
    return re_path(DOMAIN + pattern + r"/?$", view.as_view(actions, http_method_names=methods), name=name)


# The audit trail, the domains themselves, the pools and the providers.
urlpatterns = [
    path("audit/", AuditEventList.as_view(), name="audit"),
    path("audit/export.csv", AuditExport.as_view(), name="audit_export"),
    path("authenticatiors/", DomainsView.as_view(), name="domains"),
    re_path(r"^authenticatiors/(?P<auth_uuid>[^/]+)/?$", DomainView.as_view(), name="domain"),
    path("pools/", PoolList.as_view(), name="pools"),
    path("providers/", ProviderList.as_view(), name="providers"),
]

groups = AuthGroupManagers
urlpatterns += [
    route(r"/groups", groups, {"get": "list", "post": "create"}, "groups"),
    route(r"/groups/types", groups, {"get": "get_types"}, "group_types"),
    route(r"/groups/export\.csv", groups, {"get": "export_csv"}, "group_export"),
    route(r"/groups/gui/(?P<group_type>[^/]+)", groups, {"get": "gui"}, "group_gui"),
    route(r"/groups/gui", groups, {"get": "gui"}, "group_gui_default"),
    route(r"/groups/(?P<uuid>[^/]+)", groups, {"get": "retrieve", "put": "update", "delete": "delete"}, "group"),
    route(r"/groups/(?P<uuid>[^/]+)/users", groups, {"get": "get_users"}, "group_users"),
    route(r"/groups/(?P<uuid>[^/]+)/pools", groups, {"get": "get_services_pools"}, "group_pools"),
]

users = AuthUserManagers
urlpatterns += [
    route(r"/users", users, {"get": "list", "post": "create"}, "users"),
    route(r"/users/types", users, {"get": "get_types"}, "user_types"),
    route(r"/users/export\.csv", users, {"get": "export_csv"}, "user_export"),
    route(r"/users/gui", users, {"get": "gui"}, "user_gui"),
    re_path(DOMAIN + r"/users/actions/?$", UserActionList.as_view(), name="user_actions"),
    route(r"/users/(?P<uuid>[^/]+)", users, {"get": "retrieve", "put": "update", "delete": "delete"}, "user"),
    route(r"/users/(?P<uuid>[^/]+)/pools", users, {"get": "get_services_pools"}, "user_pools"),
    route(r"/users/(?P<uuid>[^/]+)/services", users, {"get": "get_user_services"}, "user_services"),
    route(r"/users/(?P<uuid>[^/]+)/logs", users, {"get": "get_logs"}, "user_logs"),
    re_path(DOMAIN + r"/users/(?P<uuid>[^/]+)/sessions/?$", UserSessionList.as_view(), name="user_sessions"),
    re_path(
        DOMAIN + r"/users/(?P<uuid>[^/]+)/sessions/(?P<id>[0-9]+)/?$", UserSessionDetail.as_view(), name="user_session"
    ),
    re_path(DOMAIN + r"/users/(?P<uuid>[^/]+)/scope/?$", UserScopeView.as_view(), name="user_scope"),
]

urlpatterns += [
    re_path(r"^roles/?$", RoleList.as_view(), name="roles"),
    re_path(r"^roles/permissions/?$", RolePermissionList.as_view(), name="role_permissions"),
    re_path(r"^roles/actions/?$", RoleActionList.as_view(), name="role_actions"),
    re_path(r"^roles/(?P<id>[0-9]+)/?$", RoleDetail.as_view(), name="role"),
    re_path(r"^roles/(?P<id>[0-9]+)/users/?$", RoleHolderList.as_view(), name="role_users"),
]

urlpatterns += [
    re_path(DOMAIN + r"/users/(?P<uuid>[^/]+)/otp/?$", UserSecondFactorView.as_view(), name="user_otp"),
    path("dashboard/", ScopedDashboard.as_view(), name="dashboard"),
    re_path(DOMAIN + r"/users/(?P<uuid>[^/]+)/lock-out/?$", UserLockOut.as_view(), name="user_lock_out"),
]

# A directory domain's connection, its test and its sync.
urlpatterns += [
    re_path(DOMAIN + r"/directory/?$", DirectoryView.as_view(), name="domain_directory"),
    re_path(DOMAIN + r"/directory/test/?$", DirectoryTestView.as_view(), name="domain_directory_test"),
    re_path(DOMAIN + r"/sync/?$", DirectorySyncView.as_view(), name="domain_sync"),
]
