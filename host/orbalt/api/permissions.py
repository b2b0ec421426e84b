from rest_framework.permissions import BasePermission


class AccessPermission(BasePermission):
    """Lets in signed-in users who may use the administration: administrators and superusers."""

    def has_permission(self, request, view):
        user = request.user
        if user is None or not getattr(user, "is_authenticated", False):
            return False
        return bool(getattr(user, "is_admin", False) or getattr(user, "is_superuser", False))
