"""The service account's password of a directory domain, stored encrypted with a key made from
`BROKER_DIRECTORY_KEY`, so that a copy of the database alone does not give it away."""

import base64
import hashlib

from cryptography.fernet import Fernet, InvalidToken
from django.conf import settings


class KeyMissing(Exception):
    """No `BROKER_DIRECTORY_KEY`, or one that does not open the stored password."""


def _cipher():
    if not settings.BROKER_DIRECTORY_KEY:
        raise KeyMissing("BROKER_DIRECTORY_KEY is not set: a directory's bind password cannot be stored or read")
    key = hashlib.sha256(settings.BROKER_DIRECTORY_KEY.encode()).digest()
    return Fernet(base64.urlsafe_b64encode(key))


def encrypted(password):
    return _cipher().encrypt(password.encode()).decode() if password else ""


def decrypted(token):
    if not token:
        return ""
    try:
        return _cipher().decrypt(token.encode()).decode()
    except InvalidToken:
        raise KeyMissing("the stored bind password cannot be decrypted with BROKER_DIRECTORY_KEY") from None
