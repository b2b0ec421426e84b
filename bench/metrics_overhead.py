"""What the metrics and request-log middleware cost on a cheap route (the group kinds).

Run with `.venv/bin/python bench/metrics_overhead.py`. The same request goes through the whole
middleware stack three ways: as configured, without the metrics middleware, and without both the
metrics and the request-log middleware; the lines give the best time of each and its ratio to the
stack without either, measured in this one run on a fresh SQLite file.
"""

import os
import sys
import tempfile
import timeit
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT / "host"), str(ROOT)]
VAR = tempfile.mkdtemp(prefix="broker-bench-")
os.environ.update(
    BROKER_VAR_DIR=VAR,
    DATABASE_URL="sqlite:///%s/bench.sqlite3" % VAR,
    DJANGO_SETTINGS_MODULE="broker.settings",
    BROKER_LOG_LEVEL="WARNING",
)

import django  # noqa: E402

django.setup()

from django.conf import settings  # noqa: E402
from django.core.management import call_command  # noqa: E402
from django.test import Client, override_settings  # noqa: E402

from orbalt.models import AuthToken  # noqa: E402
from tolvan.models import Authenticator, User  # noqa: E402

ROUNDS, NUMBER = 7, 300
METRICS = "orbalt.metrics.MetricsMiddleware"
REQUEST_LOG = "orbalt.request_log.RequestContextMiddleware"


def best_time(middleware, path, token):
    with override_settings(MIDDLEWARE=middleware):
        client = Client(HTTP_HOST="localhost", HTTP_AUTHORIZATION="Token " + token)
        assert client.get(path).status_code == 200
        return min(timeit.repeat(lambda: client.get(path), number=NUMBER, repeat=ROUNDS)) / NUMBER


def main():
    call_command("migrate", verbosity=0)
    domain = Authenticator.objects.create(name="Bench")
    operator = User.objects.create(name="operator", manager=domain, is_admin=True, is_superuser=True)
    token = AuthToken.issue(operator)
    path = "/api/webui/authenticatiors/%s/groups/types" % domain.uuid
    stacks = {
        "as configured": list(settings.MIDDLEWARE),
        "without metrics": [entry for entry in settings.MIDDLEWARE if entry != METRICS],
        "without metrics and request log": [
            entry for entry in settings.MIDDLEWARE if entry not in (METRICS, REQUEST_LOG)
        ],
    }
    times = {name: best_time(middleware, path, token) for name, middleware in stacks.items()}
    floor = times["without metrics and request log"]
    print("group kinds route, %d requests x %d rounds, best round" % (NUMBER, ROUNDS))
    for name, seconds in times.items():
        print("%-34s %8.3f ms  %5.2fx" % (name, seconds * 1000, seconds / floor))


if __name__ == "__main__":
    main()
