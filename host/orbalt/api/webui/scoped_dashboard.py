"""The dashboard as an operator with a scope sees it."""

from orbalt.api.webui.views.dashboard import Dashboard
from orbalt.scope import scope_of
from tolvan.models import bounded_to


class ScopedDashboard(Dashboard):
    __doc__ = Dashboard.__doc__

    # For an operator with a scope, the domains card and the users chart count only its domains; the
    # workplaces, pools and providers belong to no domain and stay whole. (The operation keeps the
    # module's own texts.)
    def get(self, request, format=None):
        with bounded_to(scope_of(request.user)):
            return super().get(request, format)
