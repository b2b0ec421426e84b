"""Swagger UI at /api/docs/, under the strict content security policy.

The page loads its start-up script from the same route (`?script`) rather than inline, and its own
few styles from a static file, so the policy needs neither a nonce nor `unsafe-inline`.
"""

from django.utils.decorators import method_decorator
from drf_spectacular.views import SpectacularSwaggerSplitView

from orbalt.csp import strict_content_security_policy


@method_decorator(strict_content_security_policy, name="get")
class ApiDocsView(SpectacularSwaggerSplitView):
    template_name = "orbalt/swagger_ui.html"
