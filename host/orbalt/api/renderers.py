"""The JSON renderer of every answer: the bytes of DRF's own renderer, encoded by orjson."""

import decimal
import json
import re

import orjson
from rest_framework.renderers import JSONRenderer

# orjson writes a float below 1e-4 in another form than Python's repr ("1e-7" for "1e-07",
# "0.00001" for "1e-05"); an answer holding one is left to DRF's encoder.
# The second form is looked for where a number starts, so that the same bytes inside a text (the
# seconds of a time, "10.000015") do not count.
_FLOAT_FORMS_APART = (re.compile(rb"e-[1-9](?:[,\]}]|$)"), re.compile(rb"(?:^|[:,\[])-?0\.0000"))
_LINE_SEPARATOR, _PARAGRAPH_SEPARATOR = "\u2028".encode(), "\u2029".encode()
_SEPARATORS = re.compile(b"\xe2\x80[\xa8\xa9]")


def escape_separators(text):
    """`text` (JSON) with the two line breaks that JavaScript does not accept in a string escaped,
    as DRF escapes them."""
    # (A search for one byte is many times faster than for more: most texts hold no such byte.)
    if b"\xe2" not in text or b"\xe2\x80" not in text or not _SEPARATORS.search(text):
        return text
    return text.replace(_LINE_SEPARATOR, b"\\u2028").replace(_PARAGRAPH_SEPARATOR, b"\\u2029")


class JSONList:
    """A list answer kept as the compact JSON text that the renderer would make of it (separators
    escaped), so that the renderer answers the text as it is. Looked into, it is read from the text."""

    __slots__ = ("text", "__weakref__")

    def __init__(self, text):
        self.text = text

    def tolist(self):
        """The list itself (DRF's encoder asks for it by this name)."""
        return orjson.loads(self.text)

    def __len__(self):
        return len(self.tolist())

    def __getitem__(self, index):
        return self.tolist()[index]

    def __iter__(self):
        return iter(self.tolist())

    def __eq__(self, other):
        return self.tolist() == (other.tolist() if isinstance(other, JSONList) else other)

    __hash__ = None


class FastJSONRenderer(JSONRenderer):
    """DRF's compact JSON, byte for byte, several times faster on large answers.

    Whatever orjson does not encode exactly as DRF does goes through DRF's encoder: datetimes,
    dates and times, and every type that DRF's encoder knows (lazy translations, Decimal, ...),
    are handed to its `default`; integers beyond 64 bits, keys that are not text and circular
    answers make orjson fail, and the answer is then rendered by DRF itself. Pretty-printed
    answers (an `indent` in the media type) are rendered by DRF too. One difference remains: a
    float that JSON cannot hold (NaN, an infinity) is written as null, where DRF fails the answer;
    no answer of this application holds a float. A `JSONList` is answered as its text.
    """

    def render(self, data, accepted_media_type=None, renderer_context=None):
        if data is None:
            return b""
        indent = self.get_indent(accepted_media_type, renderer_context or {})
        if indent is not None or not self.compact or self.ensure_ascii:
            if isinstance(data, JSONList):
                data = data.tolist()
            return super().render(data, accepted_media_type, renderer_context)
        if isinstance(data, JSONList):
            return data.text
        try:
            text = orjson.dumps(
                data,
                default=self.encode_other,
                option=orjson.OPT_PASSTHROUGH_DATETIME | orjson.OPT_PASSTHROUGH_DATACLASS,
            )
        except orjson.JSONEncodeError:
            return super().render(data, accepted_media_type, renderer_context)
        # (Each pattern is looked for by a plain search of its first bytes first, many times faster
        # over a large answer than the pattern itself.)
        if (
            b"e-" in text
            and _FLOAT_FORMS_APART[0].search(text)
            or b"0.0000" in text
            and _FLOAT_FORMS_APART[1].search(text)
        ):
            return super().render(data, accepted_media_type, renderer_context)
        return escape_separators(text)

    def encode_other(self, value):
        """What DRF's encoder makes of `value`; a Decimal keeps DRF's float text."""
        encoded = self.encoder_class(allow_nan=not self.strict).default(value)
        if isinstance(value, decimal.Decimal):
            return orjson.Fragment(json.dumps(encoded, allow_nan=not self.strict))
        return encoded
