"""Django's PostgreSQL backend, with time stamps decoded by the driver's compiled loader.

Django registers a loader of its own for `timestamp with time zone`, written in Python, that
decodes each value and then labels it with the connection's time zone. The connection's session
runs in that very zone (Django sets it when it connects and whenever the setting changes), and the
driver's own loader gives its values in the session's zone: the same moments with the same zone
objects, decoded many times faster. With time zone support off the values must stay naive, so
Django's loader is kept.
"""

from django.db.backends.postgresql import base
from psycopg.types.datetime import TimestamptzLoader

# The driver registers its compiled counterpart of this class where it has one.
DRIVER_LOADER = TimestamptzLoader


class DatabaseWrapper(base.DatabaseWrapper):
    def create_cursor(self, name=None):
        cursor = super().create_cursor(name)
        if self.timezone is not None:
            cursor.adapters.register_loader(base.TIMESTAMPTZ_OID, DRIVER_LOADER)
        return cursor
