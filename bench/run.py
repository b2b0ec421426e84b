"""Times the heavy view operations against their floors, on SQLite and on PostgreSQL.

Run with `make bench`. For each operation and size it prints the view's time (the view called
as routed and its answer rendered), the floor's time (the queries the operation must make, sent
on the driver's cursor, their rows fetched whole and encoded with orjson, no view code; see
bench/cases.py), their ratio, the query
counts of both, the answer's size and the peak resident memory above the idle process while the
view ran. All figures come from one run; the table and the machine's description are written to
bench/RESULTS.md. SQLite runs on a fresh file; PostgreSQL runs too when DATABASE_URL names a
database (it is created if missing, and its tables are emptied), and then one gunicorn worker
answers its listing of 100k users twenty times (`bench/worker_memory.py`). `--quick` uses small
sizes; `--large` adds a listing of a million users on PostgreSQL.
"""

import argparse
import ctypes
import json
import os
import platform
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
FULL = {
    "users": [1000, 10000, 100000],
    "groups": 2000,
    "plain members": 50000,
    "member group": 20000,
    "meta members": [4, 10],
    "pools": 500,
    "reaching groups": 50,
    "services": 1000,
    "log": 10000,
    "domains": 200,
}
QUICK = dict(FULL, users=[100, 1000], groups=200, **{"plain members": 500, "member group": 400, "log": 1000})
# `--large`: the users listing of a million users too, on PostgreSQL.
LARGE_USERS = 1000000
TARGET = 1.3  # every operation within this many times its floor, at its largest size
# The listings held to TARGET at their every size: (operation, how many of its smallest sizes).
SMALL_LISTINGS = (("users: list", 2), ("groups: list", 1), ("groups: members, plain", 1), ("users: log", 1))
TIME_BUDGET = 3.0  # seconds spent on the timed rounds of one side of one case, at most about
# Rounds of a case's view and floor, taking turns: at least MIN_ROUNDS, more as the budget allows.
MIN_ROUNDS, MAX_ROUNDS = 3, 5
MIB = 1024 * 1024


# ---- the measuring child, one per database --------------------------------------------------


def setup_django(database_url):
    sys.path[:0] = [str(ROOT / "host"), str(ROOT)]
    var = tempfile.mkdtemp(prefix="broker-bench-")
    os.environ.update(BROKER_VAR_DIR=var, DJANGO_SETTINGS_MODULE="broker.settings", DJANGO_DEBUG="0")
    # Filling tables of 100k rows takes statements longer than a served request may run.
    os.environ.setdefault("BROKER_DB_STATEMENT_TIMEOUT", "600")
    os.environ["DATABASE_URL"] = database_url or "sqlite:///%s/bench.sqlite3" % var
    if os.environ["DATABASE_URL"].startswith("postgres"):
        ensure_postgres_database(database_url)
    import django

    django.setup()


def ensure_postgres_database(url):
    import psycopg

    name = url.rsplit("/", 1)[1].split("?")[0]
    with psycopg.connect(url.rsplit("/", 1)[0] + "/postgres", autocommit=True) as connection:
        if not connection.execute("SELECT 1 FROM pg_database WHERE datname = %s", (name,)).fetchone():
            connection.execute('CREATE DATABASE "%s"' % name.replace('"', ""))


def memory_status(key):
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith(key + ":"):
            return int(line.split()[1]) * 1024
    raise KeyError(key)


def peak_above_idle(function):
    """Bytes of resident memory that one call added at its peak over the process before it."""
    import gc

    gc.collect()
    ctypes.CDLL("libc.so.6").malloc_trim(0)  # hands what earlier cases freed back to the system
    Path("/proc/self/clear_refs").write_text("5")  # resets the peak to the current size
    idle = memory_status("VmRSS")
    function()
    return memory_status("VmHWM") - idle


def timed(function):
    started = time.perf_counter()
    function()
    return time.perf_counter() - started


def best_time(function):
    first = timed(function)
    rounds = max(0, min(4, int(TIME_BUDGET / max(first, 1e-6)) - 1))
    return min([first] + [timed(function) for _ in range(rounds)])


def best_times(view, floor):
    """The best time of the view and of the floor over rounds in which they take turns, so that a
    slow spell of a shared machine falls on both sides alike."""
    view_times, floor_times = [timed(view)], [timed(floor)]
    affordable = int(2 * TIME_BUDGET / max(view_times[0] + floor_times[0], 1e-6))
    for _ in range(max(MIN_ROUNDS, min(MAX_ROUNDS, affordable)) - 1):
        view_times.append(timed(view))
        floor_times.append(timed(floor))
    return min(view_times), min(floor_times)


def query_count(function):
    from django.db import connection
    from django.test.utils import CaptureQueriesContext

    with CaptureQueriesContext(connection) as captured:
        function()
    return len(captured)


def measure(case):
    case.view()  # warm-up: the first call reads the translation catalogs and the like
    floor_answer = case.floor()
    answer = case.view()
    if case.same_answer and floor_answer != answer:
        raise AssertionError("%s at %s: the floor's answer is not the view's" % (case.name, case.size))
    view_s, floor_s = best_times(case.view, case.floor)
    row = {
        "operation": case.name,
        "size": case.size,
        "view_s": view_s,
        "floor_s": floor_s,
        "view_queries": query_count(case.view),
        "floor_queries": query_count(case.floor),
        "answer_bytes": len(answer),
        "peak_bytes": peak_above_idle(case.view),
    }
    row["ratio"] = row["view_s"] / row["floor_s"]
    return row


def describe_database():
    from django.db import connection

    with connection.cursor() as cursor:
        if connection.vendor == "sqlite":
            cursor.execute("select sqlite_version()")
            return "SQLite %s" % cursor.fetchone()[0]
        cursor.execute("show server_version")
        return "PostgreSQL %s" % cursor.fetchone()[0]


def child(database_url, sizes):
    setup_django(database_url)
    from django.core.management import call_command
    from django.db import connection
    from rest_framework.test import APIRequestFactory, force_authenticate

    from bench.cases import build_data, make_cases
    from broker.wsgi import freeze_loaded_objects

    call_command("migrate", verbosity=0)
    started = time.perf_counter()
    data = build_data(sizes)
    emit({"database": describe_database(), "build_s": time.perf_counter() - started})
    factory = APIRequestFactory()

    def call(view_class, actions, path, **route):
        view = view_class.as_view(actions) if actions else view_class.as_view()

        def run():
            request = factory.get(path)
            request.ip = "127.0.0.1"
            force_authenticate(request, user=data["operator"])
            response = view(request, **route)
            response.render()
            assert response.status_code == 200, (path, response.status_code, response.content[:300])
            return response.content

        return run

    freeze_loaded_objects()
    cases = make_cases(data, call)
    for case in cases:
        emit(measure(case))
    # The record-by-record path and the collector's effect are shown at up to 100k users.
    large = ["users %d" % count for count in sizes.get("large users", ())]
    largest = [case for case in cases if case.name == "users: list" and not set(case.notes) & set(large)][-1]
    emit(record_by_record(largest))
    emit(collector_effect(largest))
    emit(fresh_process_peak([case for case in cases if case.name == "users: list"][-1]))
    if connection.vendor == "sqlite":
        with connection.cursor() as cursor:
            cursor.execute("ANALYZE")
        analyzed = measure(largest)
        analyzed["operation"] += " (after ANALYZE)"
        emit(analyzed)
        emit(record_by_record(largest, suffix=" (after ANALYZE)"))


def fresh_process_peak(case):
    """The listing's peak above an idle process that has loaded everything and answered a small
    listing once: measured in a new process, where no memory freed by earlier cases can be reused."""
    command = [sys.executable, __file__, "--peak", os.environ["DATABASE_URL"]]
    measured = json.loads(subprocess.run(command, capture_output=True, text=True, check=True).stdout)
    return {"fresh_peak": case.name, "size": case.size} | measured


def peak_child(database_url):
    setup_django(database_url)
    from rest_framework.test import APIRequestFactory, force_authenticate

    from broker.wsgi import freeze_loaded_objects
    from orbalt.api.webui.views.varnel import AuthUserManagers
    from tolvan.models import Authenticator, User

    view, factory = AuthUserManagers.as_view({"get": "list"}), APIRequestFactory()
    operator = User.objects.get(name="operator", manager__name="Bench")
    domains = sorted(Authenticator.objects.filter(name__startswith="users "), key=lambda d: int(d.name.split()[1]))

    def listing(domain):
        request = factory.get("/api/webui/authenticatiors/%s/users/" % domain.uuid)
        request.ip = "127.0.0.1"
        force_authenticate(request, user=operator)
        response = view(request, auth_uuid=domain.uuid)
        response.render()
        return len(response.content)

    listing(domains[0])
    freeze_loaded_objects()
    answer = {}
    peak = peak_above_idle(lambda: answer.setdefault("bytes", listing(domains[-1])))
    print(json.dumps({"peak_bytes": peak, "answer_bytes": answer["bytes"]}))


def record_by_record(case, suffix=""):
    """The same listing serialized record by record and rendered by DRF's own encoder."""
    from rest_framework.renderers import JSONRenderer

    from orbalt.api.renderers import FastJSONRenderer
    from orbalt.api.webui.serializers import AuthUserSerializer
    from orbalt.api.webui.serializers.common import PrefetchingListSerializer

    bulk, fast_render = AuthUserSerializer.Meta.list_serializer_class, FastJSONRenderer.render
    AuthUserSerializer.Meta.list_serializer_class = PrefetchingListSerializer
    FastJSONRenderer.render = JSONRenderer.render
    try:
        answer = case.view()
        seconds = timed(case.view)
        peak = peak_above_idle(case.view)
    finally:
        AuthUserSerializer.Meta.list_serializer_class, FastJSONRenderer.render = bulk, fast_render
    same = answer == case.view()
    return {"record_by_record": case.name + suffix, "size": case.size, "seconds": seconds, "peak_bytes": peak} | {
        "same": same
    }


def collector_effect(case):
    """The view's time as served (objects loaded at start frozen, the collector paused while a
    listing is built), without the freeze, and without either."""
    import contextlib
    import gc

    from orbalt.api.webui.serializers import bulk as listing

    served = best_time(case.view)
    gc.unfreeze()
    unfrozen = best_time(case.view)
    paused, listing.collector_paused = listing.collector_paused, contextlib.nullcontext
    try:
        neither = best_time(case.view)
    finally:
        listing.collector_paused = paused
        gc.freeze()
    return {"collector": case.name, "size": case.size, "served_s": served, "unfrozen_s": unfrozen, "neither_s": neither}


def emit(record):
    print(json.dumps(record), flush=True)


# ---- the parent: runs a child per database, prints and writes the table --------------------


def machine():
    cpuinfo, meminfo = Path("/proc/cpuinfo").read_text().splitlines(), Path("/proc/meminfo").read_text().splitlines()
    cpus = [line.split(":", 1)[1].strip() for line in cpuinfo if "model name" in line]
    cpu = cpus[0] if cpus else platform.processor()
    memory = [line.split()[1] for line in meminfo if line.startswith("MemTotal")][0]
    return "%s; %d cores; %.1f GiB; %s; Python %s" % (
        cpu,
        os.cpu_count(),
        int(memory) / 1024 / 1024,
        platform.platform(),
        platform.python_version(),
    )


def run_child(database_url, quick, large=False):
    command = [sys.executable, __file__, "--child", database_url or "", *(["--quick"] if quick else [])]
    command += ["--large"] if large else []
    records = []
    with subprocess.Popen(command, stdout=subprocess.PIPE, text=True) as process:
        for line in process.stdout:
            record = json.loads(line)
            records.append(record)
            print(format_record(record), flush=True)
    if process.returncode:
        raise SystemExit("the bench on %s failed" % (database_url or "SQLite"))
    return records


HEADER = "| operation | size | view s | floor s | ratio | queries view/floor | answer MiB | peak MiB | peak/answer |"


def format_record(record):
    if "database" in record:
        return "\n## %s (data built in %.0f s)\n\n%s\n|%s" % (
            record["database"],
            record["build_s"],
            HEADER,
            "---|" * HEADER.count(" | ") + "---|",
        )
    if "record_by_record" in record:
        return "| %s, record by record (before) | %s | %.3f | | | | | %.1f | same bytes: %s |" % (
            record["record_by_record"],
            record["size"],
            record["seconds"],
            record["peak_bytes"] / MIB,
            record["same"],
        )
    if "fresh_peak" in record:
        return "| %s, peak in a fresh process | %s | | | | | %.2f | %.1f | %.1f |" % (
            record["fresh_peak"],
            record["size"],
            record["answer_bytes"] / MIB,
            record["peak_bytes"] / MIB,
            record["peak_bytes"] / record["answer_bytes"],
        )
    if "collector" in record:
        return "| %s: collector as served / not frozen / neither frozen nor paused | %s | %.3f / %.3f / %.3f |%s" % (
            record["collector"],
            record["size"],
            record["served_s"],
            record["unfrozen_s"],
            record["neither_s"],
            " |" * 6,
        )
    return "| %s | %s | %.3f | %.3f | %.2f | %d / %d | %.2f | %.1f | %.1f |" % (
        record["operation"],
        record["size"],
        record["view_s"],
        record["floor_s"],
        record["ratio"],
        record["view_queries"],
        record["floor_queries"],
        record["answer_bytes"] / MIB,
        record["peak_bytes"] / MIB,
        record["peak_bytes"] / max(record["answer_bytes"], 1),
    )


def summary(records):
    lines = []
    listings = {r["size"]: r for r in records if r.get("operation") == "users: list"}
    before = next((r for r in records if r.get("record_by_record") == "users: list"), None)
    if before and before["size"] in listings:
        lines.append(
            "- users: list at %s: %.1fx faster than record by record (target at least 8x)"
            % (before["size"], before["seconds"] / listings[before["size"]]["view_s"])
        )
    largest = {}
    for record in records:
        if "operation" in record and "ANALYZE" not in record["operation"]:
            largest[record["operation"]] = record  # sizes grow down the table: the last is the largest
    misses = [
        "%s at %s: %.2fx" % (r["operation"], r["size"], r["ratio"]) for r in largest.values() if r["ratio"] > TARGET
    ]
    lines.append("- largest sizes above %.1fx their floor: %s" % (TARGET, ", ".join(misses) or "none"))
    lines.append(small_listings_line(records))
    fresh = next((r for r in records if "fresh_peak" in r), None)
    if fresh:
        lines.append(
            "- %s at %s, in a fresh process: peak %.2fx its answer (target at most 2.5x)"
            % (fresh["fresh_peak"], fresh["size"], fresh["peak_bytes"] / fresh["answer_bytes"])
        )
    return lines


def small_listings_line(records):
    """The small listings against TARGET: each one's ratio, and whether it is within it."""
    measured = []
    for operation, sizes in SMALL_LISTINGS:
        rows = [r for r in records if r.get("operation") == operation]
        measured += rows[:sizes]
    shown = [
        "%s at %s: %.2fx%s" % (r["operation"], r["size"], r["ratio"], "" if r["ratio"] <= TARGET else " (above)")
        for r in measured
    ]
    within = sum(r["ratio"] <= TARGET for r in measured)
    return "- small listings against their floor (goal at most %.1fx): %d of %d within; %s" % (
        TARGET,
        within,
        len(measured),
        ", ".join(shown),
    )


def worker_memory(database_url):
    command = [sys.executable, str(ROOT / "bench" / "worker_memory.py")]
    environment = dict(os.environ, DATABASE_URL=database_url)
    return subprocess.run(command, env=environment, capture_output=True, text=True, check=True).stdout.strip()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--child", default=None)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--peak", default=None)
    parser.add_argument("--large", action="store_true", help="the users listing of a million users on PostgreSQL too")
    arguments = parser.parse_args()
    if arguments.peak:
        peak_child(arguments.peak)
        return
    sizes = QUICK if arguments.quick else FULL
    if arguments.child is not None:
        if arguments.large and arguments.child:
            large = 20000 if arguments.quick else LARGE_USERS
            sizes = dict(sizes, users=sizes["users"] + [large], **{"large users": [large]})
        child(arguments.child or None, sizes)
        return
    print("Machine:", machine())
    print("Sizes:", json.dumps(sizes, ensure_ascii=False))
    output = ["# Bench results", "", "Machine: " + machine(), "", "Sizes: `%s`" % json.dumps(sizes)]
    command = "bench/run.py --quick" if arguments.quick else "make bench"
    command += " --large" if arguments.large else ""
    output += [
        "",
        "Command: `%s`; one run; each time the best of 3 to 5 rounds, the view and its floor taking turns." % command,
    ]
    output += [
        "The floor of an operation: the queries it must make, sent on the driver's cursor, their rows"
        " fetched whole and encoded with orjson. The floors of the users, groups, plain members and log"
        " listings build the view's very answer from them (an object an entry, its related names in it),"
        " checked byte for byte against the view's; the others encode the rows as they come."
    ]
    if arguments.large:
        output += ["PostgreSQL also lists a domain of %d users." % LARGE_USERS]
    databases = [None]
    if os.environ.get("DATABASE_URL", "").startswith("postgres"):
        databases.append(os.environ["DATABASE_URL"])
    for database_url in databases:
        records = run_child(database_url, arguments.quick, arguments.large)
        output += [format_record(record) for record in records]
        output += [""] + summary(records)
        for line in summary(records):
            print(line)
        if database_url:
            worker = worker_memory(database_url)
            print(worker)
            output.append("- one gunicorn worker: " + worker)
    (ROOT / "bench" / "RESULTS.md").write_text("\n".join(output) + "\n")


if __name__ == "__main__":
    main()
