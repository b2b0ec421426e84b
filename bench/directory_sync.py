"""Times the sync of a directory domain against the plain read of the same entries, and a sign-in
under a directory that stops answering.

Run by `make bench` (or alone: `python bench/directory_sync.py [--quick]`). It builds a directory of
100 000 people and 1 000 groups (each person in two groups) with slapadd, serves it with slapd on a
free loopback port, and on a fresh SQLite file (or DATABASE_URL's PostgreSQL database) times:

- the plain read: every person (user name, real name) and every group (name, members), read with
  the same paged searches and client library as the sync, no database work;
- the first sync (every user, group and membership created), and a second one with no change;
- each with its peak resident memory above the idle process, and its ratio to the plain read;
- a sign-in of a person of the domain while the server is stopped (SIGSTOP: connections are
  accepted, nothing is answered): its status and time.

The figures are printed and written to bench/DIRECTORY_RESULTS.md.
"""

import argparse
import os
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path[:0] = [str(ROOT), str(ROOT / "tests")]

from bench.run import machine, peak_above_idle, setup_django  # noqa: E402

PASSWORD = "Bench-Directory-1"


def directory_entries(people, groups):
    from directory_server import group, group_dn, person, person_dn

    for number in range(people):
        yield person("p%06d" % number, "Person %d" % number, PASSWORD if number == 0 else None)
    members = [[] for _ in range(groups)]
    for number in range(people):
        for index in {number % groups, (number * 7 + 3) % groups}:
            members[index].append(person_dn("p%06d" % number))
    for index in range(groups):
        yield group("g%04d" % index, members[index] or [group_dn("g%04d" % index)])


def sign_in(body, address):
    from rest_framework.test import APIClient

    return APIClient().post("/api/auth/login", body, format="json", HTTP_HOST="127.0.0.1", REMOTE_ADDR=address)


def timed(function):
    started = time.perf_counter()
    result = function()
    return time.perf_counter() - started, result


def measured(function):
    """(seconds, peak bytes above idle, result) of one call."""
    box = {}

    def call():
        box["seconds"], box["result"] = timed(function)

    peak = peak_above_idle(call)
    return box["seconds"], peak, box["result"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--quick", action="store_true")
    arguments, _ = parser.parse_known_args()
    people, groups = (2_000, 20) if arguments.quick else (100_000, 1_000)
    setup_django(os.environ.get("DATABASE_URL") or None)
    os.environ.setdefault("BROKER_DIRECTORY_KEY", "bench")
    from django.conf import settings

    settings.BROKER_DIRECTORY_KEY = settings.BROKER_DIRECTORY_KEY or "bench"
    from directory_server import GROUPS as GROUP_BASE
    from directory_server import PEOPLE, READER_DN, READER_PASSWORD, DirectoryServer
    from django.core.management import call_command

    from orbalt.directory import secrets
    from orbalt.directory.client import ServiceConnection
    from orbalt.directory.sync import sync_domain
    from tolvan.models import Authenticator, DirectorySource, User

    call_command("migrate", verbosity=0)
    User.objects.all().delete()
    Authenticator.objects.filter(name="Bench directory").delete()

    folder = tempfile.mkdtemp(prefix="broker-bench-slapd-")
    load_seconds, server = timed(lambda: DirectoryServer(folder, directory_entries(people, groups)))
    memberships = sum(len({number % groups, (number * 7 + 3) % groups}) for number in range(people))
    server.start()
    try:
        domain = Authenticator.objects.create(name="Bench directory")
        source = DirectorySource.objects.create(
            domain=domain,
            uri=server.uri,
            bind_dn=READER_DN,
            encrypted_bind_password=secrets.encrypted(READER_PASSWORD),
            user_base=PEOPLE,
            group_base=GROUP_BASE,
        )

        def plain_read():
            entries = 0
            with ServiceConnection(source) as directory:
                for _entry in directory.entries(source.user_base, source.user_filter, ["uid", "cn"]):
                    entries += 1
                for _entry in directory.entries(source.group_base, source.group_filter, ["cn", "member", "memberOf"]):
                    entries += 1
            return entries

        read = measured(plain_read)
        first = measured(lambda: sync_domain(domain))
        again = measured(lambda: sync_domain(domain))
        User.objects.filter(manager=domain, name="p000000").update(is_admin=True)
        server.pause()
        try:
            body = {"domain": domain.name, "username": "p000000", "password": PASSWORD}
            stalled_seconds, answer = timed(lambda: sign_in(body, "10.0.0.1"))
        finally:
            server.resume()
        signed_in = sign_in(body, "10.0.0.2").status_code
    finally:
        server.stop()

    mib = 1024 * 1024
    database = settings.DATABASES["default"]["ENGINE"].rsplit(".", 1)[-1]
    lines = [
        "# Directory sync bench",
        "",
        "Machine: " + machine(),
        "",
        "Command: `%s`; database: %s; one run of each."
        % (
            "bench/directory_sync.py --quick" if arguments.quick else "make bench",
            database,
        ),
        "",
        "Directory: %d people, %d groups, %d memberships (each person in two groups), loaded by slapadd in %.1f s."
        % (people, groups, memberships, load_seconds),
        "",
        "| operation | time | peak above idle | ratio to the plain read |",
        "|---|---|---|---|",
        "| plain read (%d entries) | %.2f s | %.0f MiB | 1.00 |" % (read[2], read[0], read[1] / mib),
        "| first sync (%s) | %.2f s | %.0f MiB | %.2f |"
        % (
            ", ".join("%s %d" % (name, count) for name, count in first[2].items() if count),
            first[0],
            first[1] / mib,
            first[0] / read[0],
        ),
        "| second sync, no change (%s) | %.2f s | %.0f MiB | %.2f |"
        % (
            ", ".join("%s %d" % (name, count) for name, count in again[2].items() if count) or "nothing changed",
            again[0],
            again[1] / mib,
            again[0] / read[0],
        ),
        "",
        "Sign-in while the directory is stopped (SIGSTOP): %d in %.2f s (BROKER_LDAP_CONNECT_TIMEOUT %s s,"
        " BROKER_LDAP_TIMEOUT %s s); after it answers again: %d."
        % (
            answer.status_code,
            stalled_seconds,
            settings.BROKER_LDAP_CONNECT_TIMEOUT,
            settings.BROKER_LDAP_TIMEOUT,
            signed_in,
        ),
    ]
    text = "\n".join(lines) + "\n"
    print(text)
    if not arguments.quick:
        (ROOT / "bench" / "DIRECTORY_RESULTS.md").write_text(text)


if __name__ == "__main__":
    main()
