import functools

from rest_framework.exceptions import PermissionDenied


def has_role_permission(perm):
    """Run the wrapped operation only for an operator who holds `perm`; others get 403."""

    def decorator(operation):
        @functools.wraps(operation)
        def guarded(view, request, *args, **kwargs):
            if not request.user.has_perm(perm):
                raise PermissionDenied()
            return operation(view, request, *args, **kwargs)

        guarded.permission = perm
        return guarded

    return decorator
