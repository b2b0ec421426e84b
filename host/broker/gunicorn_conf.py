"""gunicorn settings of the broker: `gunicorn -c python:broker.gunicorn_conf broker.wsgi`.

With PROMETHEUS_MULTIPROC_DIR set, each worker keeps its metric samples in that directory; when a
worker exits, its live gauges are retired so that `/metrics` sums only what still counts.

gunicorn refuses some requests itself, before the application sees them: a request line longer
than `limit_request_line` (414), a header field longer than `limit_request_field_size` or more
fields than `limit_request_fields` (431), a request it cannot parse (400). Its workers answer those
in JSON, `{"detail": ...}`, like every other answer of the API.

Its workers are gunicorn's threaded ones (`--threads` threads each, one by default) with threads
of their own for the health route (broker.gunicorn_worker), so that `/api/health/` answers while
every other thread waits for a database that does not answer.
"""

import json
import os

worker_class = "broker.gunicorn_worker.HealthLaneWorker"
limit_request_line = 4094
limit_request_fields = 100
limit_request_field_size = 8190


def child_exit(server, worker):
    if os.environ.get("PROMETHEUS_MULTIPROC_DIR"):
        from prometheus_client import multiprocess

        multiprocess.mark_process_dead(worker.pid)


def json_error(status, reason, message):
    """gunicorn's own refusal as a whole HTTP answer with a JSON body."""
    body = json.dumps({"detail": "%s: %s" % (reason, message) if message else reason}).encode()
    head = (
        "HTTP/1.1 %d %s\r\n"
        "Connection: close\r\n"
        "Content-Type: application/json\r\n"
        "X-Content-Type-Options: nosniff\r\n"
        "Content-Length: %d\r\n"
        "\r\n" % (status, reason, len(body))
    )
    return head.encode("latin-1") + body


def post_worker_init(worker):
    """Give the worker JSON refusals: gunicorn writes every refusal of its own through `util.write_error`."""
    from gunicorn import util

    def write_json_error(sock, status, reason, message):
        util.write_nonblock(sock, json_error(status, reason, message))

    util.write_error = write_json_error
