"""The API description (OpenAPI 3): operation texts and the token scheme."""

import re

from drf_spectacular.extensions import OpenApiAuthenticationExtension, OpenApiViewExtension
from drf_spectacular.openapi import AutoSchema
from drf_spectacular.utils import extend_schema


def class_section(text, action):
    """The section of a view set's text headed by `action:`; the whole text when it has no sections."""
    sections = {}
    for block in (text or "").strip().split("\n\n"):
        heading, _, body = block.strip().partition("\n")
        if heading.endswith(":") and body:
            sections[heading[:-1].strip()] = body.strip()
    if not sections:
        return (text or "").strip()
    return sections.get(action, "")


class BrokerAutoSchema(AutoSchema):
    def get_description(self):
        """The operation's own text exactly; without one, the section of the class text for its action."""
        action = getattr(self.view, "action", None) or self.method.lower()
        own = getattr(getattr(self.view, action, None), "__doc__", None)
        if own:
            return own
        return class_section(self.view.__class__.__doc__, action)

    def get_operation_id(self):
        """The default id, with the path's last parameter named when the path ends in one.

        The default leaves parameters out, which gives a group form with a kind and the default
        group form one and the same id.
        """
        operation_id = super().get_operation_id()
        last = re.search(r"\{(\w+)\}/?$", self.path)
        if not last:
            return operation_id
        words, action = operation_id.rsplit("_", 1)
        return "%s_by_%s_%s" % (words, last.group(1), action)


class TokenScheme(OpenApiAuthenticationExtension):
    target_class = "orbalt.api.authentication.TokenAuthentication"
    name = "tokenAuth"

    def get_security_definition(self, auto_schema):
        return {
            "type": "apiKey",
            "in": "header",
            "name": "Authorization",
            "description": 'The token from /api/auth/login, prefixed: "Token <key>"',
        }


class DashboardDescription(OpenApiViewExtension):
    """The dashboard is a plain APIView, so its answer is described here: the dashboard document."""

    target_class = "orbalt.api.webui.views.dashboard.Dashboard"

    def view_replacement(self):
        from orbalt.api.webui.serializers import DashboardSerializer

        @extend_schema(responses=DashboardSerializer)
        class Dashboard(self.target_class):
            __doc__ = self.target_class.__doc__

        return Dashboard
