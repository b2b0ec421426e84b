"""The resident memory of one gunicorn worker over a run of large listings.

Run after `make bench` on PostgreSQL (it lists the largest domain of users up to 100k that the
bench built): `DATABASE_URL=postgres://... .venv/bin/python bench/worker_memory.py [--listings 20]`.
It starts gunicorn with one synchronous worker on a free port, signs in as the bench's operator
through a token, asks for the listing again and again, and prints the worker's resident size after
the first answer and after the last, and their ratio.
"""

import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def resident_mib(pid):
    for line in Path("/proc/%d/status" % pid).read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) / 1024
    raise KeyError("VmRSS")


def worker_of(master):
    children = Path("/proc/%d/task/%d/children" % (master, master)).read_text().split()
    return int(children[0])


def listing_and_token(database_url):
    sys.path[:0] = [str(ROOT / "host"), str(ROOT)]
    os.environ.update(DATABASE_URL=database_url, DJANGO_SETTINGS_MODULE="broker.settings")
    import django

    django.setup()
    from orbalt.models import AuthToken
    from tolvan.models import Authenticator, User

    sizes = {int(domain.name[6:]): domain for domain in Authenticator.objects.filter(name__regex=r"^users [0-9]+$")}
    domain = sizes[max(size for size in sizes if size <= 100000)]
    operator = User.objects.get(name="operator", manager__name="Bench")
    return "/api/webui/authenticatiors/%s/users/" % domain.uuid, AuthToken.issue(operator), domain.name


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--listings", type=int, default=20)
    arguments = parser.parse_args()
    database_url = os.environ["DATABASE_URL"]
    path, token, name = listing_and_token(database_url)
    port = free_port()
    environment = dict(
        os.environ,
        PYTHONPATH=str(ROOT / "host"),
        BROKER_VAR_DIR=tempfile.mkdtemp(prefix="broker-worker-"),
        DJANGO_ALLOWED_HOSTS="127.0.0.1",
    )
    environment.pop("DJANGO_SETTINGS_MODULE", None)
    command = [sys.executable, "-m", "gunicorn", "broker.wsgi", "-c", "python:broker.gunicorn_conf"]
    command += ["--workers", "1", "--bind", "127.0.0.1:%d" % port, "--timeout", "300"]
    server = subprocess.Popen(command, env=environment, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        url = "http://127.0.0.1:%d%s" % (port, path)
        request = urllib.request.Request(url, headers={"Authorization": "Token " + token})
        for _ in range(100):
            try:
                urllib.request.urlopen(request, timeout=300).read()
                break
            except OSError:
                time.sleep(0.2)
        worker = worker_of(server.pid)
        after_first = resident_mib(worker)
        sizes = []
        for _ in range(arguments.listings - 1):
            sizes.append(len(urllib.request.urlopen(request, timeout=300).read()))
        after_all = resident_mib(worker)
        print(
            "%s, %d listings of %.1f MiB: worker RSS %.0f MiB after the first, %.0f MiB after the last (%.2fx)"
            % (name, arguments.listings, sizes[-1] / 1024 / 1024, after_first, after_all, after_all / after_first)
        )
    finally:
        server.send_signal(signal.SIGTERM)
        server.wait(timeout=30)


if __name__ == "__main__":
    main()
