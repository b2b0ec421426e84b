"""gunicorn settings of the broker: `gunicorn -c python:broker.gunicorn_conf broker.wsgi`.

With PROMETHEUS_MULTIPROC_DIR set, each worker keeps its metric samples in that directory; when a
worker exits, its live gauges are retired so that `/metrics` sums only what still counts.
"""

import os


def child_exit(server, worker):
    if os.environ.get("PROMETHEUS_MULTIPROC_DIR"):
        from prometheus_client import multiprocess

        multiprocess.mark_process_dead(worker.pid)
