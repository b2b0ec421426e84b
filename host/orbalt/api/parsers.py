"""The JSON bodies the API reads: bounded in size and in nesting depth."""

import json

from django.conf import settings
from django.utils.translation import gettext as _
from django.utils.translation import gettext_lazy
from rest_framework import exceptions, status
from rest_framework.parsers import JSONParser
from rest_framework.utils.json import strict_constant


class BodyTooLarge(exceptions.APIException):
    status_code = status.HTTP_413_REQUEST_ENTITY_TOO_LARGE
    default_detail = gettext_lazy("The request body is too large.")
    default_code = "body_too_large"


def nesting_depth(document):
    """How deeply lists and objects nest in a parsed document (a scalar is 0), walked without recursion."""
    deepest = 0
    pending = [(document, 1)]
    while pending:
        value, depth = pending.pop()
        if isinstance(value, dict):
            value = value.values()
        elif not isinstance(value, list):
            continue
        deepest = max(deepest, depth)
        pending.extend((item, depth + 1) for item in value if isinstance(item, (dict, list)))
    return deepest


class BoundedJSONParser(JSONParser):
    """DRF's JSON parser with two bounds: the body's size (DATA_UPLOAD_MAX_MEMORY_SIZE, answered 413)
    and the nesting of lists and objects (BROKER_MAX_JSON_DEPTH, answered 400)."""

    def parse(self, stream, media_type=None, parser_context=None):
        parser_context = parser_context or {}
        limit = settings.DATA_UPLOAD_MAX_MEMORY_SIZE
        request = parser_context.get("request")
        declared = request.META.get("CONTENT_LENGTH") if request is not None else None
        if declared and declared.isdigit() and int(declared) > limit:
            raise BodyTooLarge()
        raw = stream.read(limit + 1)
        if len(raw) > limit:
            raise BodyTooLarge()
        text = raw.decode(parser_context.get("encoding", settings.DEFAULT_CHARSET))
        try:
            document = json.loads(text, parse_constant=strict_constant if self.strict else None)
        except RecursionError:
            raise self.too_deep() from None
        except ValueError as error:
            raise exceptions.ParseError(_("JSON parse error - %s") % error) from None
        if nesting_depth(document) > settings.BROKER_MAX_JSON_DEPTH:
            raise self.too_deep()
        return document

    @staticmethod
    def too_deep():
        message = _("The body nests lists and objects deeper than %(bound)d levels.")
        return exceptions.ParseError(message % {"bound": settings.BROKER_MAX_JSON_DEPTH})
