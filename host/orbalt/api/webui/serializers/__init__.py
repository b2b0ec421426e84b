"""Serializers of the administration screens."""

from orbalt.api.webui.serializers.dashboard import DashboardSerializer
from orbalt.api.webui.serializers.groups import AuthGroupSerializer
from orbalt.api.webui.serializers.users import AssignedUserServiceSerializer, AuthUserSerializer, LogSerializer

__all__ = [
    "AuthGroupSerializer",
    "AuthUserSerializer",
    "AssignedUserServiceSerializer",
    "LogSerializer",
    "DashboardSerializer",
]
