from rest_framework.permissions import BasePermission

from orbalt.rights import codes_of
from orbalt.rights import holds as holds_right
from orbalt.scope import refuse_outside_scope

READING_METHODS = ("GET", "HEAD")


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


def holds(reading, changing=None):
    """A permission class that lets in operators who hold `reading` to read (GET, HEAD), `changing`
    (by default `reading`) for any other method, and either of them to describe the route (OPTIONS).

    Each right is a permission code or a tuple of codes all of which are needed (orbalt.rights.holds).
    """
    changing = reading if changing is None else changing

    class Holds(BasePermission):
        def has_permission(self, request, view):
            user = request.user
            if request.method in READING_METHODS:
                return holds_right(user, reading)
            if request.method == "OPTIONS":
                return holds_right(user, reading) or holds_right(user, changing)
            return holds_right(user, changing)

    codes = dict.fromkeys(str(code) for code in codes_of(reading) + codes_of(changing))
    Holds.__name__ = "Holds_" + "_".join(codes)
    return Holds
