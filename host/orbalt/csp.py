"""The content security policy of the HTML pages: the administration page and the API's docs.

Both load their scripts, styles, fonts and images from this server only and run no inline script,
so the policy allows nothing else: whatever was injected into a page would not run, and the
administrator's token that the page holds would not leave it.
"""

from functools import wraps

STRICT_POLICY = "; ".join(
    (
        "default-src 'self'",
        "script-src 'self'",
        "style-src 'self'",
        # the stylesheets draw a few icons from data: URLs
        "img-src 'self' data:",
        "font-src 'self'",
        "connect-src 'self'",
        "object-src 'none'",
        "base-uri 'none'",
        "form-action 'self'",
        "frame-ancestors 'none'",
    )
)


def strict_content_security_policy(view):
    """`view` answering with the strict policy."""

    @wraps(view)
    def with_policy(request, *args, **kwargs):
        response = view(request, *args, **kwargs)
        response["Content-Security-Policy"] = STRICT_POLICY
        return response

    return with_policy
