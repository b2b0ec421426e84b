"""Environments hand the form classes a place to keep per-form values."""

import uuid


class Environment:
    """A keyed environment; a temporary one lives only as long as the object."""

    def __init__(self, key, temporary=False):
        self.key = key
        self.temporary = temporary
        self.values = {}

    @staticmethod
    def getTempEnv():
        return Environment("temporary-" + uuid.uuid4().hex, temporary=True)
