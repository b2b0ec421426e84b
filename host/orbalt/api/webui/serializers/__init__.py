"""Serializers of the administration screens."""

from orbalt.api.webui.serializers.dashboard import DashboardSerializer
from orbalt.api.webui.serializers.groups import AuthGroupSerializer

__all__ = ["AuthGroupSerializer", "DashboardSerializer"]
