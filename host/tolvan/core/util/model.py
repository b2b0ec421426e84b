"""Helpers around record identifiers."""

import re
import uuid

_HEX32 = re.compile(r"[0-9a-f]{32}")
_DASHED = re.compile(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")


def generateUuid():
    """A new record uuid: lower-case, dashed."""
    return str(uuid.uuid4())


def processUuid(text):
    """The canonical form of a record uuid.

    Lower case, surrounding blanks and braces dropped, and a bare 32-hex-digit form given its
    dashes. Any other text comes back lower-cased, so that it matches no record.
    """
    lowered = str(text).lower()
    candidate = lowered.strip().strip("{}").strip()
    if _HEX32.fullmatch(candidate):
        return str(uuid.UUID(hex=candidate))
    if _DASHED.fullmatch(candidate):
        return candidate
    return lowered
