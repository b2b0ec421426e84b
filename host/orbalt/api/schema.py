"""The API description (OpenAPI 3): operation texts and the token scheme."""

from drf_spectacular.extensions import OpenApiAuthenticationExtension
from drf_spectacular.openapi import AutoSchema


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
