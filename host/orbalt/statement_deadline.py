"""A deadline, kept by the application, on every statement it sends to PostgreSQL.

The server stops a statement after its statement timeout, and the kernel drops a connection whose
data goes unacknowledged (TCP user timeout) or whose peer stops answering keepalives. None of that
helps when something between the two still accepts the bytes but passes nothing on, or when the
server never gets the statement at all: the answer never comes and the worker waits for good. So
each statement is also watched here: one that has no answer `STATEMENT_GRACE` seconds after the
server's own timeout has its connection shut down, which ends the wait with the database error of a
dropped connection (answered 503). The statement's transaction never commits: nothing more is sent
on that connection, and the server rolls back what it holds when the connection ends.
"""

import contextlib
import logging
import os
import socket
import threading
import time

from django.conf import settings
from django.db.backends.signals import connection_created
from django.dispatch import receiver

logger = logging.getLogger(__name__)

# Seconds past the server's statement timeout before the application gives a statement up itself,
# so that a statement the server does stop fails in the server's words, on a connection still usable.
STATEMENT_GRACE = 1.0
# How often the watch looks for statements past their deadline.
WATCH_INTERVAL = 0.1

_local = threading.local()


def default_deadline():
    return settings.DATABASE_TIMEOUTS["statement"] + STATEMENT_GRACE


@contextlib.contextmanager
def statement_deadline(seconds):
    """Within the block, statements of this thread are given up after `seconds` instead."""
    previous = getattr(_local, "seconds", None)
    _local.seconds = seconds
    try:
        yield
    finally:
        _local.seconds = previous


class StatementWatch:
    """The statements running now, by thread, with their deadlines; one thread a process watches them."""

    def __init__(self):
        self._lock = threading.Lock()
        self._running = {}  # thread id -> (deadline, socket descriptor)
        self._watcher_pid = None

    def __call__(self, execute, sql, params, many, context):
        descriptor = context["connection"].connection.fileno()
        seconds = getattr(_local, "seconds", None) or default_deadline()
        key = threading.get_ident()
        self._ensure_watcher()
        with self._lock:
            self._running[key] = (time.monotonic() + seconds, descriptor)
        try:
            return execute(sql, params, many, context)
        finally:
            with self._lock:
                self._running.pop(key, None)

    def _ensure_watcher(self):
        # A forked worker does not inherit its parent's threads: each process starts its own watcher.
        if self._watcher_pid == os.getpid():
            return
        with self._lock:
            if self._watcher_pid != os.getpid():
                self._running.clear()
                threading.Thread(target=self._watch, name="statement-deadline", daemon=True).start()
                self._watcher_pid = os.getpid()

    def _watch(self):
        while True:
            time.sleep(WATCH_INTERVAL)
            now = time.monotonic()
            with self._lock:
                # Under the lock, the statement is still running, so its connection and descriptor are open.
                for key, (deadline, descriptor) in list(self._running.items()):
                    if deadline <= now:
                        del self._running[key]
                        drop_connection(descriptor)


def drop_connection(descriptor):
    """Shuts the connection down both ways; its owner's wait for an answer ends at once."""
    logger.error("a database statement had no answer within its deadline; its connection is dropped")
    try:
        with socket.socket(fileno=os.dup(descriptor)) as duplicate:
            duplicate.shutdown(socket.SHUT_RDWR)
    except OSError:
        logger.exception("the connection of a statement past its deadline could not be shut down")


watch = StatementWatch()


@receiver(connection_created)
def watch_statements(sender, connection, **kwargs):
    """Every new PostgreSQL connection has its statements watched."""
    # First in the list, so that the wrappers that requests push and pop around it stay in step.
    if connection.vendor == "postgresql" and watch not in connection.execute_wrappers:
        connection.execute_wrappers.insert(0, watch)
