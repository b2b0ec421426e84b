import functools

from rest_framework.exceptions import PermissionDenied

from orbalt.rights import holds


def require_permission(request, perm):
    """Refuses (403) an operator who does not hold `perm`."""
    if not holds(request.user, perm):
        raise PermissionDenied()


def has_role_permission(perm):
    """Run the wrapped operation only for an operator who holds `perm`; others get 403.

    The guard names its permission as `permission`, so that a caller may ask it beforehand.
    """

    def decorator(operation):
        @functools.wraps(operation)
        def guarded(view, request, *args, **kwargs):
            require_permission(request, perm)
            return operation(view, request, *args, **kwargs)

        guarded.permission = perm
        return guarded

    return decorator
