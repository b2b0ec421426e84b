"""The broker's gunicorn worker: gunicorn's threaded worker, with threads of its own for the health route.

A load balancer asks `/api/health/` whether an instance can serve. While the database accepts
connections and answers nothing, every request that needs it waits for its bounds (up to about
6 s by default) before it is answered 503; once every thread of every worker waits so, a health
poll would queue behind them and time out, and the balancer would take a sick database for a dead
server. So each worker looks at the first bytes of a request before it gives it a thread: a health
request is served by the worker's health threads, which no other request takes, and is answered
within its own bound (3 s) however busy the other threads are. The rest is gunicorn's `gthread`
worker as it is (`--threads` threads a worker for the other requests).

Only plain HTTP is looked at: under TLS terminated by gunicorn itself, health requests take the
ordinary threads.
"""

import errno
import re
import selectors
import socket
import time
from concurrent import futures
from functools import partial

from gunicorn.workers import gthread

# Threads a worker keeps for health requests; polls that come together share one database check
# (orbalt.api.health), so two are enough.
HEALTH_THREADS = 2
# The start of a request of the health route (as many bytes as `HEALTH_PEEK` reads).
HEALTH_REQUEST = re.compile(rb"(GET|HEAD) /api/health/[ ?]")
HEALTH_PEEK = 24
# Seconds a new connection may take to send its first bytes: as long as gthread's own worker
# waits for them, in a thread and then on its poller.
FIRST_BYTES_SECONDS = gthread.DEFAULT_WORKER_DATA_TIMEOUT


class HealthLaneWorker(gthread.ThreadWorker):
    def init_process(self):
        self.health_pool = futures.ThreadPoolExecutor(max_workers=HEALTH_THREADS, thread_name_prefix="health")
        super().init_process()

    def accept(self, listener):
        """A new connection waits on the poller for its first bytes, so that they can be looked at."""
        try:
            client_sock, client_addr = listener.accept()
        except OSError as error:
            if error.errno not in (errno.EAGAIN, errno.ECONNABORTED, errno.EWOULDBLOCK):
                raise
            return
        self.nr_conns += 1
        conn = gthread.TConn(self.cfg, client_sock, client_addr, listener.getsockname())
        if first_bytes(conn) is not None:
            conn.data_ready = True
            self.enqueue_req(conn)
            return
        conn.timeout = time.monotonic() + FIRST_BYTES_SECONDS + self.cfg.keepalive
        self.pending_conns.append(conn)
        self.poller.register(conn.sock, selectors.EVENT_READ, partial(self.on_pending_socket_readable, conn))

    def enqueue_req(self, conn):
        """A health request to the health threads, any other to the worker's own."""
        pool = self.health_pool if asks_for_health(conn, self.cfg.is_ssl) else self.tpool
        done = pool.submit(self.handle, conn)
        done.add_done_callback(lambda fut: self.method_queue.defer(self.finish_request, conn, fut))

    def handle_quit(self, sig, frame):
        self.health_pool.shutdown(wait=False)
        super().handle_quit(sig, frame)

    def run(self):
        super().run()
        self.health_pool.shutdown(wait=False)


def first_bytes(conn):
    """The bytes of the next request that have arrived on `conn`, without taking them; None if none has."""
    if conn.parser is not None:
        buffered = conn.parser.unreader.buf.getvalue()
        if buffered:
            return buffered[:HEALTH_PEEK]
    try:
        return conn.sock.recv(HEALTH_PEEK, socket.MSG_PEEK | socket.MSG_DONTWAIT) or None
    except (BlockingIOError, InterruptedError):
        return None
    except OSError:
        # A broken connection: the thread that serves it finds that out and closes it.
        return b""


def asks_for_health(conn, encrypted):
    if encrypted:
        return False
    start = first_bytes(conn)
    return bool(start) and HEALTH_REQUEST.match(start) is not None
