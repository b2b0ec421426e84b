"""The API description (OpenAPI 3): operation texts, what every operation answers, the token scheme."""

import inspect
import re

from django.conf import settings
from drf_spectacular.extensions import OpenApiAuthenticationExtension
from drf_spectacular.openapi import AutoSchema
from drf_spectacular.plumbing import ResolvedComponent
from drf_spectacular.utils import OpenApiParameter
from rest_framework import permissions, serializers

from orbalt.api import descriptions as described
from orbalt.api.pagination import OptionalLimitOffsetPagination
from orbalt.api.webui.serializers.fields import NameListField

# DRF's text fields refuse NUL characters; a trimmed field refuses a text of blanks as blank.
NO_NUL = r"^[^\x00]*$"
NOT_BLANK = r"^[^\x00]*[^\s\x00][^\x00]*$"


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
        action = self.action_name()
        own = getattr(getattr(self.view, action, None), "__doc__", None)
        if own:
            return own
        return class_section(inspect.cleandoc(self.view.__class__.__doc__ or ""), action)

    def get_operation_id(self):
        """The default id, with the path's last parameter named when the path ends in one.

        The default leaves parameters out, which gives a group form with a type and the default
        group form one and the same id.
        """
        operation_id = super().get_operation_id()
        last = re.search(r"\{(\w+)\}/?$", self.path)
        if not last:
            return operation_id
        words, action = operation_id.rsplit("_", 1)
        return "%s_by_%s_%s" % (words, last.group(1), action)

    def action_name(self):
        return getattr(self.view, "action", None) or self.method.lower()

    def described(self):
        """What the table of operations says of this one, or None."""
        return described.operations().get((self.view.__class__.__name__, self.action_name()))

    def get_summary(self):
        operation = self.described()
        return operation.summary if operation else None

    def get_override_parameters(self):
        operation = self.described()
        parameters = [
            OpenApiParameter(name, {"type": "string", "pattern": r"^[^/\x00]+$"}, OpenApiParameter.PATH, True, text)
            for name, text in described.PATH_PARAMETERS.items()
            if "{%s}" % name in self.path
        ]
        paginator = self._get_paginator()
        if isinstance(paginator, OptionalLimitOffsetPagination) and self._is_list_view():
            parameters += described.paging_parameters(paginator)
        if operation is not None:
            parameters += operation.parameters()
        return parameters

    def get_response_serializers(self):
        operation = self.described()
        if operation is not None and operation.ok and not hasattr(self.view, "get_serializer"):
            return None  # a plain APIView: the table's answers take the place of the generator's guess
        return super().get_response_serializers()

    def _get_response_bodies(self, direction="response"):
        operation = self.described()
        if operation is not None and operation.ok:
            return {}
        return super()._get_response_bodies(direction)

    def _get_request_body(self, direction="request"):
        """The generator describes bodies of POST, PUT and PATCH only; a plain view's DELETE that states
        its body (turning a second factor off takes a code) is described as well."""
        plain_view = not hasattr(self.view, "get_serializer")
        if self.method != "DELETE" or not plain_view or self.get_request_serializer() is None:
            return super()._get_request_body(direction)
        self.method = "POST"
        try:
            return super()._get_request_body(direction)
        finally:
            self.method = "DELETE"

    def get_operation(self, *args, **kwargs):
        operation = super().get_operation(*args, **kwargs)
        if operation is not None:
            for parameter in operation.get("parameters", []):
                text = parameter["schema"]
                if text.get("type") == "string" and not {"pattern", "enum", "format"} & set(text):
                    text["pattern"] = NO_NUL  # the server refuses a NUL anywhere in the path or query
            operation["responses"] = self.answers(operation)
        return operation

    # Answers

    def component(self, serializer):
        return self.resolve_serializer(serializer, "response").ref

    def schema_component(self, name, schema):
        component = ResolvedComponent(name=name, type=ResolvedComponent.SCHEMA, object=name, schema=schema)
        self.registry.register_on_missing(component)
        return component.ref

    def error_body(self, kind):
        if kind == described.DETAIL:
            return self.component(described.DetailSerializer)
        if kind == described.SIGN_IN_REFUSED:
            return self.schema_component("SignInRefusal", described.SIGN_IN_REFUSAL)
        if kind == described.MESSAGE:
            return self.schema_component("Message", {"type": "string", "description": described.MESSAGE_TEXT})
        return self.schema_component(
            "FieldErrors",
            {
                "type": "object",
                "description": described.FIELD_ERRORS_TEXT,
                "additionalProperties": {"type": "array", "items": {"type": "string"}},
            },
        )

    def error(self, status, kinds, headers=None, text=None, **values):
        table = self.described()
        bodies = [self.error_body(kind) for kind in kinds]
        answer = {
            "description": (table.texts if table else described.ERROR_TEXTS)[text or status] % values,
            "content": {"application/json": {"schema": bodies[0] if len(bodies) == 1 else {"anyOf": bodies}}},
        }
        if headers:
            answer["headers"] = headers
        return answer

    def answers(self, operation):
        """The success answers, then every error answer the operation can give, each with its body."""
        table = self.described()
        answers = table.success(self, operation["responses"]) if table else operation["responses"]
        secured = any(requirement for requirement in operation.get("security", []))
        if self.is_guarded() and secured:
            answers["403"] = self.error("403", table.forbidden if table else [described.DETAIL])
        if self.path_variables() and (table is None or table.not_found):
            answers["404"] = self.error("404", [described.DETAIL])
        bad_request = self.bad_request_kinds(operation, table)
        if bad_request:
            text = None if "requestBody" in operation else "400 without a body"
            answers["400"] = self.error("400", bad_request, text=text)
        if secured or (table is not None and table.signs_in):
            kind = described.SIGN_IN_REFUSED if table is not None and table.signs_in else described.DETAIL
            answers["401"] = self.error("401", [kind], {"WWW-Authenticate": described.WWW_AUTHENTICATE})
        if "requestBody" in operation:
            answers["413"] = self.error("413", [described.DETAIL], bytes=settings.DATA_UPLOAD_MAX_MEMORY_SIZE)
            answers["415"] = self.error("415", [described.DETAIL])
        answers.setdefault("503", self.error("503", [described.DETAIL], {"Retry-After": described.RETRY_AFTER}))
        if self.view.get_throttles() or (table is not None and table.checks_credentials):
            answers["429"] = self.error("429", [described.DETAIL], {"Retry-After": described.RETRY_AFTER})
        return dict(sorted(answers.items()))

    def path_variables(self):
        return re.findall(r"\{(\w+)\}", self.path)

    def is_guarded(self):
        """Whether an operator may be refused: a permission beyond signing in, a guarded operation, or
        a route closed to an operator who must still set up its second factor."""
        if getattr(getattr(self.view, self.action_name(), None), "permission", None):
            return True
        if not getattr(self.view, "second_factor_exempt", False):
            return True
        lenient = (permissions.AllowAny, permissions.IsAuthenticated)
        return any(not isinstance(permission, lenient) for permission in self.view.get_permissions())

    def bad_request_kinds(self, operation, table):
        """The bodies of a 400: the table's, and the message that refuses a NUL in the path or query."""
        kinds = list(table.bad_request) if table else []
        if table is None and "requestBody" in operation:
            kinds += [described.FIELD_ERRORS, described.DETAIL]
        if operation.get("parameters"):
            kinds += [described.MESSAGE]
        return [kind for kind in described.ERROR_KINDS if kind in kinds]

    # Components

    def _map_basic_serializer(self, serializer, direction):
        """The serializer's fields as DRF reads and writes them, described for clients.

        An answer always carries every field it shows, save the keys it carries only when asked for
        (described.OPTIONAL_KEYS). A text field refuses NUL characters, and a trimmed one that may
        not be blank refuses a text of blanks as well; a list of names has a bound on its length.
        """
        schema = super()._map_basic_serializer(serializer, direction)
        serializer = getattr(serializer, "child", serializer)
        text = described.COMPONENT_TEXTS.get(type(serializer).__name__, schema.pop("description", ""))
        schema = {"type": schema.pop("type"), **({"description": text} if text else {}), **schema}
        for name, field_schema in schema["properties"].items():
            text = field_text(type(serializer), name)
            if text:
                field_schema["description"] = text
            if direction == "request":
                bound_input(serializer.fields.get(name), field_schema)
        if direction == "response":
            optional = {key for component, key in described.OPTIONAL_KEYS if component == type(serializer).__name__}
            schema["required"] = sorted(set(schema["properties"]) - optional)
        return schema


def field_text(serializer_class, name):
    """The client's text of a field, from the serializer's own class or the class it builds on."""
    for cls in serializer_class.__mro__:
        if (cls.__name__, name) in described.FIELD_TEXTS:
            return described.FIELD_TEXTS[cls.__name__, name]
    return None


def bound_input(field, field_schema):
    if isinstance(field, serializers.CharField) and "$ref" not in field_schema:
        field_schema["pattern"] = NOT_BLANK if field.trim_whitespace and not field.allow_blank else NO_NUL
    if isinstance(field, NameListField):
        field_schema["maxItems"] = settings.BROKER_MAX_LIST_LENGTH
        field_schema["items"]["pattern"] = NO_NUL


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
