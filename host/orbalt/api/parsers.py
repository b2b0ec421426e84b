"""The JSON bodies the API reads."""

import json

from django.conf import settings
from django.utils.translation import gettext as _
from rest_framework import exceptions
from rest_framework.parsers import JSONParser
from rest_framework.utils.json import strict_constant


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
    """DRF's JSON parser, bounded in the nesting of lists and objects (BROKER_MAX_JSON_DEPTH, deeper
    is answered 400). The body's size is bounded before, by Django's DATA_UPLOAD_MAX_MEMORY_SIZE."""

    def parse(self, stream, media_type=None, parser_context=None):
        parser_context = parser_context or {}
        encoding = parser_context.get("encoding", settings.DEFAULT_CHARSET)
        try:
            text = stream.read().decode(encoding)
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
