"""Times the C++ view operations against the same queries and serializers done directly in Python.

Run with `make bench`. Each line gives the data size, the best time of each side over several
rounds, and their ratio (view / direct) from this one run; a ratio near 1 means the view adds
little over the queries it has to make. The database is a fresh SQLite file.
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
    BROKER_VAR_DIR=VAR, DATABASE_URL="sqlite:///%s/bench.sqlite3" % VAR, DJANGO_SETTINGS_MODULE="broker.settings"
)

import django  # noqa: E402

django.setup()

from django.core.management import call_command  # noqa: E402
from rest_framework.test import APIRequestFactory, force_authenticate  # noqa: E402

from bench.cases import CASES, build_data  # noqa: E402

ROUNDS, NUMBER = 5, 20


def best(function):
    return min(timeit.repeat(function, number=NUMBER, repeat=ROUNDS)) / NUMBER


def main():
    call_command("migrate", verbosity=0)
    factory = APIRequestFactory()
    print("%-34s %-22s %10s %10s %7s" % ("operation", "data", "view ms", "direct ms", "ratio"))
    for size in (100, 1000):
        data = build_data(size)

        def request(method, path, body=None, operator=data.operator):
            made = getattr(factory, method)(path, body, format="json")
            made.ip = "127.0.0.1"
            force_authenticate(made, user=operator)
            return made

        for case in CASES:
            view_call, direct_call = case.make(data, request)
            assert view_call().status_code == 200, case.name
            view_time, direct_time = best(view_call), best(direct_call)
            print(
                "%-34s %-22s %10.3f %10.3f %7.2f"
                % (case.name, data.describe(), view_time * 1000, direct_time * 1000, view_time / direct_time)
            )


if __name__ == "__main__":
    main()
