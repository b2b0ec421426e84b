"""A bounded load on a running server: many operators on the groups and users of one domain at once.

    python bench/load.py http://127.0.0.1:PORT --domain-uuid UUID --threads 32 --seconds 30 \\
        --login-domain Operators --username admin --password ...   (or BROKER_LOAD_PASSWORD)

Each thread sends, for the given number of seconds, a mix of listings, reads, creations, changes
and deletions of groups and users whose names are drawn from a small set, so that creations and
renames collide. Users and meta groups name recently created plain groups as their members, so that
changes naming a group meet its deletion. Only a loopback server is accepted. The operator must be
a superuser (the audit trail is read at the end).

It prints requests per second, the 50th/95th/99th percentile of the answer times and the answers
by operation and status; then it checks that every record whose creation succeeded and whose
deletion did not is listed exactly once, that no record whose deletion succeeded is listed, and
that the operator's change events in the audit trail grew by the number of successful changes.
The exit status is 1 on any 5xx answer, failed connection or inconsistency.

    python bench/load.py http://127.0.0.1:PORT --writes --domain-uuid UUID --spread-search load- \\
        --threads 24 --seconds 20 --rounds 2 ...

With --writes it measures the pace of writes instead: each thread creates, changes and deletes a
meta group and a user of its own, each naming two of a handful of plain groups of its domain as
members, over and over; first all threads in the one domain, then the same writes spread over as
many domains as threads (those whose name contains the --spread-search text), in turns for
--rounds rounds. It prints the writes a second of both, their ratio, the answer times and the
answers by status; the exit status is 1 on any 5xx answer or failed connection.
"""

import argparse
import collections
import ipaddress
import json
import os
import random
import socket
import sys
import threading
import time
import urllib.parse
from http.client import HTTPConnection

KINDS = ("groups", "users")
# Weights of the operations in the mix.
MIX = {"list": 2, "read": 2, "create": 3, "change": 2, "delete": 2}
NAMES = 32
# Share of reads, changes and deletions aimed at a record that is still there; the rest may be gone.
LIVE_SHARE = 0.8
# Share of group bodies that make a meta group; the others make plain groups.
META_SHARE = 0.3
# Most member groups a body names.
MEMBERS = 3
CHANGE_ACTIONS = ("create", "update", "delete")


class Server:
    def __init__(self, base, token=None):
        parts = urllib.parse.urlsplit(base)
        self.host, self.port = parts.hostname, parts.port or 80
        self.token = token

    def call(self, method, path, body=None):
        """(status, decoded JSON or text) of one request, on a connection of its own."""
        status, payload, _ = self.exchange(method, path, body)
        return status, payload

    def exchange(self, method, path, body=None, headers=None):
        """(status, decoded JSON or text, the answer's `http.client.HTTPMessage` of headers) of one
        request with the given extra headers, on a connection of its own."""
        sent = {"Content-Type": "application/json", "Accept-Language": "en"}
        if self.token:
            sent["Authorization"] = "Token " + self.token
        sent.update(headers or {})
        connection = HTTPConnection(self.host, self.port, timeout=60)
        try:
            connection.request(method, path, None if body is None else json.dumps(body), sent)
            answer = connection.getresponse()
            payload = answer.read()
        finally:
            connection.close()
        if answer.getheader("Content-Type", "").startswith("application/json"):
            return answer.status, json.loads(payload), answer.headers
        return answer.status, payload.decode(errors="replace"), answer.headers


def loopback_only(base):
    host = urllib.parse.urlsplit(base).hostname or ""
    addresses = {info[4][0] for info in socket.getaddrinfo(host, None)}
    if not addresses or not all(ipaddress.ip_address(address).is_loopback for address in addresses):
        raise SystemExit("load.py drives loopback servers only, not %s" % host)


class Load:
    def __init__(self, server, domain_uuid, seconds, run_id):
        self.server = server
        self.domain = "/api/webui/authenticatiors/%s/" % domain_uuid
        self.deadline = time.monotonic() + seconds
        self.names = ["load-%s-%d" % (run_id, n) for n in range(NAMES)]
        self.lock = threading.Lock()
        self.known = {kind: [] for kind in KINDS}  # uuids of records whose creation succeeded
        self.plain = set()  # uuids of groups created plain
        self.deleted = collections.Counter()  # uuid -> successful deletions
        self.changes = 0  # successful creations, changes and deletions
        self.answers = collections.Counter()  # (kind, operation, status)
        self.times = []
        self.failures = []  # connection errors and 5xx answers

    def members(self, rng):
        """Up to MEMBERS plain groups created lately and not deleted since (as far as this load knows)."""
        with self.lock:
            recent = [
                uuid for uuid in self.known["groups"][-4 * NAMES :] if uuid in self.plain and not self.deleted[uuid]
            ]
        return rng.sample(recent, min(len(recent), rng.randint(0, MEMBERS)))

    def body(self, kind, rng):
        name = rng.choice(self.names)
        if kind == "groups":
            if rng.random() < META_SHARE:
                return {"name": name, "type": "meta", "comments": "load", "groups": self.members(rng)}
            return {"name": name, "type": "group", "comments": "load"}
        return {"name": name, "real_name": "Load", "comments": "load", "groups": self.members(rng)}

    def target(self, kind, rng):
        with self.lock:
            live = [uuid for uuid in self.known[kind][-4 * NAMES :] if not self.deleted[uuid]]
            if live and rng.random() < LIVE_SHARE:
                return rng.choice(live)
            return rng.choice(self.known[kind]) if self.known[kind] else None

    def one_request(self, rng):
        kind = rng.choice(KINDS)
        operation = rng.choices(list(MIX), weights=list(MIX.values()))[0]
        collection = self.domain + kind + "/"
        uuid = self.target(kind, rng)
        if operation in ("read", "change", "delete") and uuid is None:
            operation = "create"
        method, path, body = {
            "list": ("GET", collection, None),
            "read": ("GET", "%s%s/" % (collection, uuid), None),
            "create": ("POST", collection, self.body(kind, rng)),
            "change": ("PUT", "%s%s/" % (collection, uuid), self.body(kind, rng)),
            "delete": ("DELETE", "%s%s/" % (collection, uuid), None),
        }[operation]
        started = time.perf_counter()
        try:
            status, answer = self.server.call(method, path, body)
        except OSError as error:
            with self.lock:
                self.failures.append("%s %s: %s" % (method, path, error))
                self.answers[kind, operation, "error"] += 1
            return
        elapsed = time.perf_counter() - started
        with self.lock:
            self.times.append(elapsed)
            self.answers[kind, operation, status] += 1
            if status >= 500:
                self.failures.append("%s %s: %d %s" % (method, path, status, " ".join(str(answer).split())[:160]))
            if (operation, status) == ("create", 201):
                self.known[kind].append(answer["id"])
                if body.get("type") == "group":
                    self.plain.add(answer["id"])
            if (operation, status) == ("delete", 200):
                self.deleted[uuid] += 1
            if (operation, status) in (("create", 201), ("change", 200), ("delete", 200)):
                self.changes += 1

    def worker(self, seed):
        rng = random.Random(seed)
        while time.monotonic() < self.deadline:
            self.one_request(rng)


# Plain groups a domain keeps for the writes to name as members, and how many each write names.
WRITE_MEMBERS = 8
NAMED_MEMBERS = 2


class Writes:
    """Threads that each create, change and delete a meta group and a user of their own, naming
    members, in the domain given to each; counts the writes done and their answers."""

    def __init__(self, server, run_id):
        self.server = server
        self.run_id = run_id
        self.lock = threading.Lock()
        self.answers = collections.Counter()  # (operation, status)
        self.times = []
        self.failures = []

    def members(self, domain_uuid):
        """The uuids of the domain's member groups of this run, made when missing."""
        base = "/api/webui/authenticatiors/%s/groups/" % domain_uuid
        uuids = []
        for n in range(WRITE_MEMBERS):
            status, answer = self.server.call(
                "POST", base, {"name": "member-%s-%d" % (self.run_id, n), "type": "group"}
            )
            if status != 201:
                raise SystemExit("a member group could not be made in %s: %d %s" % (domain_uuid, status, answer))
            uuids.append(answer["id"])
        return uuids

    def send(self, method, path, body=None):
        started = time.perf_counter()
        try:
            status, answer = self.server.call(method, path, body)
        except OSError as error:
            with self.lock:
                self.failures.append("%s %s: %s" % (method, path, error))
            return None, None
        with self.lock:
            self.times.append(time.perf_counter() - started)
            self.answers[method, status] += 1
            if status >= 500:
                self.failures.append("%s %s: %d %s" % (method, path, status, " ".join(str(answer).split())[:160]))
        return status, answer

    def worker(self, index, domain_uuid, members, deadline):
        rng = random.Random(index)
        base = "/api/webui/authenticatiors/%s/" % domain_uuid
        serial = 0
        while time.monotonic() < deadline:
            serial += 1
            name = "w-%s-%d-%d" % (self.run_id, index, serial)
            _, group = self.send("POST", base + "groups/", self.meta_body(name, members, rng))
            _, user = self.send("POST", base + "users/", {"name": name, "groups": rng.sample(members, NAMED_MEMBERS)})
            for kind, record in (("groups", group), ("users", user)):
                if not isinstance(record, dict) or "id" not in record:
                    continue
                path = "%s%s/%s/" % (base, kind, record["id"])
                if kind == "groups":
                    body = self.meta_body(name + "-changed", members, rng)
                else:
                    body = {"name": name + "-changed", "groups": rng.sample(members, NAMED_MEMBERS)}
                self.send("PUT", path, body)
                self.send("DELETE", path)

    @staticmethod
    def meta_body(name, members, rng):
        return {"name": name, "type": "meta", "groups": rng.sample(members, NAMED_MEMBERS)}

    def phase(self, domains, members, threads, seconds):
        """Writes a second of `threads` threads, the n-th writing in domains[n % len(domains)]."""
        done_before = self.successes()
        deadline = time.monotonic() + seconds
        workers = [
            threading.Thread(
                target=self.worker, args=(n, domains[n % len(domains)], members[domains[n % len(domains)]], deadline)
            )
            for n in range(threads)
        ]
        started = time.monotonic()
        for thread in workers:
            thread.start()
        for thread in workers:
            thread.join()
        return (self.successes() - done_before) / (time.monotonic() - started)

    def successes(self):
        with self.lock:
            return sum(count for (_, status), count in self.answers.items() if status in (200, 201))


def measure_writes(server, args):
    """Prints the pace of writes in one domain and spread over as many as threads; 1 on a failure."""
    status, page = server.call(
        "GET", "/api/webui/authenticatiors/?" + urllib.parse.urlencode({"search": args.spread_search, "limit": 1000})
    )
    if status != 200:
        raise SystemExit("the domain listing answered %d: %s" % (status, page))
    spread = [row["id"] for row in page["results"] if row["id"] != args.domain_uuid][: args.threads]
    if len(spread) < args.threads:
        raise SystemExit(
            "%d domains match %r, %d are needed (one a thread)" % (len(spread), args.spread_search, args.threads)
        )
    writes = Writes(server, "%x" % random.getrandbits(24))
    members = {uuid: writes.members(uuid) for uuid in [args.domain_uuid, *spread]}
    paces = {"one domain": [], "spread": []}
    for _ in range(args.rounds):
        paces["one domain"].append(writes.phase([args.domain_uuid], members, args.threads, args.seconds))
        paces["spread"].append(writes.phase(spread, members, args.threads, args.seconds))
    one, many = (sum(values) / len(values) for values in paces.values())
    times = sorted(writes.times)
    print("%d threads, %d rounds of %.0f s each way" % (args.threads, args.rounds, args.seconds))
    print(
        "writes a second: one domain %.1f, spread over %d domains %.1f, ratio %.2f"
        % (one, len(spread), many, one / many)
    )
    print(
        "  rounds: one domain %s; spread %s" % tuple(", ".join("%.1f" % pace for pace in paces[key]) for key in paces)
    )
    print(
        "answer times: p50 %.1f ms, p95 %.1f ms, p99 %.1f ms"
        % tuple(1000 * percentile(times, fraction) for fraction in (0.50, 0.95, 0.99))
    )
    for (method, status), count in sorted(writes.answers.items(), key=str):
        print("  %-6s %-5s %6d" % (method, status, count))
    for line in writes.failures[:20]:
        print("FAIL", line)
    if writes.failures:
        print("load: %d failed requests" % len(writes.failures))
        return 1
    print("load: no 5xx")
    return 0


def change_events(server, operator, operator_domain):
    total = 0
    for action in CHANGE_ACTIONS:
        query = urllib.parse.urlencode(
            {"operator": operator, "operator_domain": operator_domain, "action": action, "limit": 1}
        )
        status, page = server.call("GET", "/api/webui/audit/?" + query)
        if status != 200:
            raise SystemExit("the audit trail answered %d: %s" % (status, page))
        total += page["count"]
    return total


def percentile(sorted_times, fraction):
    if not sorted_times:
        return 0.0
    return sorted_times[min(len(sorted_times) - 1, int(fraction * len(sorted_times)))]


def inconsistencies(load):
    """What the domain's listings and the audit trail contradict of the answers."""
    found = []
    for uuid, count in load.deleted.items():
        if count > 1:
            found.append("%s was deleted %d times" % (uuid, count))
    for kind in KINDS:
        status, rows = load.server.call("GET", load.domain + kind + "/")
        if status != 200:
            return found + ["the %s listing answered %d" % (kind, status)]
        listed = collections.Counter(row["id"] for row in rows)
        for uuid in load.known[kind]:
            expected = 0 if load.deleted[uuid] else 1
            if listed[uuid] != expected:
                found.append("%s %s is listed %d times, expected %d" % (kind, uuid, listed[uuid], expected))
        names = collections.Counter(row["name"] for row in rows if row["name"] in load.names)
        found += ["%s name %s is listed %d times" % (kind, name, n) for name, n in names.items() if n > 1]
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("base", help="the server, e.g. http://127.0.0.1:8000")
    parser.add_argument("--domain-uuid", required=True, help="the domain whose groups and users are worked on")
    parser.add_argument("--threads", type=int, required=True, choices=range(1, 129), metavar="1..128")
    parser.add_argument("--seconds", type=float, required=True, help="how long the threads send (at most 600)")
    parser.add_argument("--login-domain", default="Operators")
    parser.add_argument("--username", default="admin")
    parser.add_argument("--password", default=os.environ.get("BROKER_LOAD_PASSWORD"))
    parser.add_argument("--writes", action="store_true", help="measure the pace of writes (see above)")
    parser.add_argument("--spread-search", default="load-", help="with --writes: names of the domains to spread over")
    parser.add_argument("--rounds", type=int, default=1, choices=range(1, 11), metavar="1..10")
    args = parser.parse_args()
    if not 0 < args.seconds <= 600:
        parser.error("--seconds must be within (0, 600]")
    if not args.password:
        parser.error("give --password or BROKER_LOAD_PASSWORD")
    loopback_only(args.base)

    status, answer = Server(args.base).call(
        "POST", "/api/auth/login", {"domain": args.login_domain, "username": args.username, "password": args.password}
    )
    if status != 200:
        raise SystemExit("sign-in answered %d: %s" % (status, answer))
    server = Server(args.base, answer["token"])
    if args.writes:
        return measure_writes(server, args)
    events_before = change_events(server, args.username, args.login_domain)

    load = Load(server, args.domain_uuid, args.seconds, "%x" % random.getrandbits(24))
    threads = [threading.Thread(target=load.worker, args=(seed,)) for seed in range(args.threads)]
    started = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    elapsed = time.monotonic() - started

    times = sorted(load.times)
    total = sum(load.answers.values())
    print("%d threads, %.1f s: %d requests, %.1f requests/s" % (args.threads, elapsed, total, total / elapsed))
    print(
        "answer times: p50 %.1f ms, p95 %.1f ms, p99 %.1f ms"
        % tuple(1000 * percentile(times, fraction) for fraction in (0.50, 0.95, 0.99))
    )
    for (kind, operation, status), count in sorted(load.answers.items(), key=str):
        print("  %-6s %-6s %-5s %6d" % (kind, operation, status, count))

    found = inconsistencies(load)
    events = change_events(server, args.username, args.login_domain) - events_before
    if events != load.changes:
        found.append("the audit trail holds %d change events for %d successful changes" % (events, load.changes))
    print("successful changes %d, change events %d" % (load.changes, events))
    for line in load.failures[:20] + found[:20]:
        print("FAIL", line)
    if load.failures or found:
        print("load: %d failed requests, %d inconsistencies" % (len(load.failures), len(found)))
        return 1
    print("load: no 5xx, records and audit trail consistent")
    return 0


if __name__ == "__main__":
    sys.exit(main())
