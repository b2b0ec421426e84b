from rest_framework.permissions import BasePermission

from orbalt.scope import refuse_outside_scope


class AccessPermission(BasePermission):
    """Lets in signed-in users who may use the administration: administrators and superusers.

    A route under a domain outside the operator's scope is not found (404), before anything else of
    the request is read or locked.
    """

    def has_permission(self, request, view):
        user = request.user
        if user is None or not getattr(user, "is_authenticated", False):
            return False
        if not (getattr(user, "is_admin", False) or getattr(user, "is_superuser", False)):
            return False
        refuse_outside_scope(user, view)
        return True
