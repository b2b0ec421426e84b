"""Sign-in under attack, on a running loopback server whose BROKER_TRUSTED_PROXIES holds 127.0.0.1
(the attackers' addresses are sent as X-Forwarded-For) and whose workers share one BROKER_CACHE_URL.

    python bench/sign_in_flood.py lockout http://127.0.0.1:PORT --login-domain Operators \\
        --username owner --password ...            (or BROKER_LOAD_PASSWORD)

signs the owner in once from its own address (keeping the device cookie it gets), then sends
`--failures` wrong passwords for it from `--addresses` addresses (100 from 20 by default, one each
`--spacing` seconds, so that the deployment's bound on password checks does not refuse them), then
signs the owner in from a new address with its device cookie, and without it. Exit status 0 when
the first is 200 and the second 429.

    python bench/sign_in_flood.py flood http://127.0.0.1:PORT --domain-uuid UUID --login-domain Operators \\
        --username admin --password ... --addresses 200 --per-minute 10 --seconds 60

signs the operator in, then times its paged group listing of the domain (`--listing-rate` a second)
for `--seconds` with no other load ("idle"), and again for `--seconds` while every one of the
`--addresses` attackers sends `--per-minute` failed sign-ins a minute ("flood"), each to a user
name of its own (`--target` aims them at given accounts instead). It prints p50/p95/p99 of the
listing in both phases, their ratios, the flood's answers by status, and what 5 sign-ins of the
operator with the device cookie of its first sign-in, and 5 without, were answered at the end of
the flood. Exit status 1 on a 5xx or a failed connection of the listing. With `--with-device`, the
attackers send the operator's right password with the device cookie of its first sign-in instead
(someone who holds the operator's password and one cookie of its browser), each to the operator's
account.

    python bench/sign_in_flood.py audit http://127.0.0.1:PORT --login-domain Operators \
        --username admin --password ... --addresses 200 --attempts 3000

signs the operator (a superuser) in, sends `--attempts` sign-ins, each with a new user name, from
`--addresses` addresses (spread evenly, 32 at a time), and prints their answers by status and the
audit entries of failed and throttled sign-ins they wrote (read back from the audit trail).
"""

import argparse
import collections
import http.cookies
import os
import random
import sys
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from load import Server, loopback_only, percentile  # noqa: E402

LOGIN = "/api/auth/login"
DEVICE_COOKIE = "broker_device"


def attacker_address(index):
    return "10.77.%d.%d" % (index // 250, index % 250 + 1)


def sign_in(server, domain, username, password, address, device=None):
    """(status, answer, device cookie set by the answer or None, Retry-After or None)."""
    headers = {"X-Forwarded-For": address}
    if device:
        headers["Cookie"] = "%s=%s" % (DEVICE_COOKIE, device)
    status, answer, answer_headers = server.exchange(
        "POST", LOGIN, {"domain": domain, "username": username, "password": password}, headers
    )
    jar = http.cookies.SimpleCookie()
    for line in answer_headers.get_all("Set-Cookie") or []:
        jar.load(line)
    cookie = jar[DEVICE_COOKIE].value if DEVICE_COOKIE in jar else None
    return status, answer, cookie, answer_headers.get("Retry-After")


def operator_sign_in(args, address="192.0.2.9"):
    """The operator's own sign-in, tried again while the deployment's bound on checks holds it back."""
    for _ in range(20):
        status, answer, device, wait = sign_in(
            Server(args.base), args.login_domain, args.username, args.password, address
        )
        if status != 429:
            break
        time.sleep(min(2.0, float(wait or 1)))
    if status != 200:
        raise SystemExit("the operator's sign-in answered %d: %s" % (status, answer))
    return answer, device


def lockout(args):
    server = Server(args.base)
    status, answer, device, _ = sign_in(server, args.login_domain, args.username, args.password, "192.0.2.1")
    if status != 200 or not device:
        raise SystemExit("the owner's first sign-in answered %d, device cookie %s: %s" % (status, bool(device), answer))
    print("owner signed in from 192.0.2.1: 200, device cookie kept")
    answers = collections.Counter()
    started = time.monotonic()
    for n in range(args.failures):
        time.sleep(args.spacing)
        address = attacker_address(n % args.addresses + 1)
        answers[sign_in(server, args.login_domain, args.username, "wrong-%d" % n, address)[0]] += 1
    print(
        "%d wrong passwords from %d addresses in %.1f s: %s"
        % (args.failures, args.addresses, time.monotonic() - started, dict(sorted(answers.items())))
    )
    with_cookie = sign_in(server, args.login_domain, args.username, args.password, "192.0.2.2", device)
    without = sign_in(server, args.login_domain, args.username, args.password, "192.0.2.3")
    print("owner from 192.0.2.2 with its device cookie: %d" % with_cookie[0])
    print("owner from 192.0.2.3 without it: %d, Retry-After %s" % (without[0], without[3]))
    return 0 if (with_cookie[0], without[0]) == (200, 429) else 1


class Flood:
    """`addresses` attackers, each sending `per_minute` failed sign-ins a minute, evenly spaced."""

    def __init__(self, server, args, device=None):
        self.server, self.args = server, args
        self.device = device
        self.stop = threading.Event()
        self.lock = threading.Lock()
        self.answers = collections.Counter()
        self.serial = 0

    def username(self, rng):
        if self.args.target:
            return rng.choice(self.args.target)
        with self.lock:
            self.serial += 1
            return "flood-%d-%d" % (os.getpid(), self.serial)

    def attacker(self, index):
        rng = random.Random(index)
        address = attacker_address(index + 1)
        spacing = 60.0 / self.args.per_minute
        next_at = time.monotonic() + rng.uniform(0, spacing)
        while not self.stop.wait(max(0.0, next_at - time.monotonic())):
            next_at += spacing
            try:
                if self.device:
                    account = (self.args.username, self.args.password, address, self.device)
                else:
                    account = (self.username(rng), "guess", address)
                status = sign_in(self.server, self.args.login_domain, *account)[0]
            except OSError:
                status = "error"
            with self.lock:
                self.answers[status] += 1

    def start(self):
        self.threads = [threading.Thread(target=self.attacker, args=(n,)) for n in range(self.args.addresses)]
        self.started = time.monotonic()
        for thread in self.threads:
            thread.start()

    def finish(self):
        self.stop.set()
        for thread in self.threads:
            thread.join()
        self.seconds = time.monotonic() - self.started


def time_listing(server, path, rate, seconds):
    """Answer times of the listing, sent `rate` times a second for `seconds`; and its failures."""
    times, failures = [], []
    deadline = time.monotonic() + seconds
    next_at = time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(max(0.0, next_at - time.monotonic()))
        next_at = max(next_at + 1.0 / rate, time.monotonic())  # no catching up after a slow answer
        started = time.perf_counter()
        try:
            status, answer = server.call("GET", path)
        except OSError as error:
            failures.append(str(error))
            continue
        times.append(time.perf_counter() - started)
        if status != 200:
            failures.append("%d %s" % (status, str(answer)[:160]))
    return sorted(times), failures


def flood(args):
    answer, device = operator_sign_in(args)
    server = Server(args.base, answer["token"])
    path = "/api/webui/authenticatiors/%s/groups/?limit=20&offset=0" % args.domain_uuid
    phases = {}
    phases["idle"] = time_listing(server, path, args.listing_rate, args.seconds)
    attack = Flood(Server(args.base), args, device=device if args.with_device else None)
    attack.start()
    try:
        phases["flood"] = time_listing(server, path, args.listing_rate, args.seconds)
        own_sign_ins = {
            kind: collections.Counter(
                sign_in(Server(args.base), args.login_domain, args.username, args.password, "192.0.2.%d" % n, cookie)[0]
                for n in range(first, first + 5)
            )
            for kind, cookie, first in (("with its device cookie", device, 10), ("without", None, 20))
        }
    finally:
        attack.finish()

    fractions = (0.50, 0.95, 0.99)
    figures = {name: [1000 * percentile(times, f) for f in fractions] for name, (times, _) in phases.items()}
    for name, (times, _) in phases.items():
        print("%-5s listing: %4d answers, p50 %.1f ms, p95 %.1f ms, p99 %.1f ms" % (name, len(times), *figures[name]))
    ratios = [flooded / idle if idle else float("inf") for idle, flooded in zip(*figures.values(), strict=True)]
    print("flood/idle: p50 %.2fx, p95 %.2fx, p99 %.2fx" % tuple(ratios))
    total = sum(attack.answers.values())
    print(
        "sign-ins of the flood: %d in %.0f s (%.1f a second): %s"
        % (total, attack.seconds, total / attack.seconds, dict(sorted(attack.answers.items(), key=str)))
    )
    for kind, answers in own_sign_ins.items():
        print("the operator's sign-ins during the flood, %s: %s" % (kind, dict(sorted(answers.items()))))
    failures = phases["idle"][1] + phases["flood"][1]
    for line in failures[:20]:
        print("FAIL", line)
    return 1 if failures else 0


def audit(args):
    answer, _ = operator_sign_in(args)
    reader = Server(args.base, answer["token"])
    since = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(time.time() - 1))
    answers, lock, serial = collections.Counter(), threading.Lock(), iter(range(args.attempts))

    def attacker():
        for n in serial:
            address = attacker_address(n % args.addresses + 1)
            try:
                status = sign_in(Server(args.base), args.login_domain, "audit-flood-%d" % n, "guess", address)[0]
            except OSError:
                status = "error"
            with lock:
                answers[status] += 1

    started = time.monotonic()
    threads = [threading.Thread(target=attacker) for _ in range(32)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    seconds = time.monotonic() - started
    print(
        "%d sign-ins with new names from %d addresses in %.1f s: %s"
        % (args.attempts, args.addresses, seconds, dict(sorted(answers.items(), key=str)))
    )
    total = 0
    for action in ("sign_in_failed", "sign_in_throttled"):
        status, page = reader.call("GET", "/api/webui/audit/?action=%s&since=%s&limit=1" % (action, since))
        if status != 200:
            raise SystemExit("the audit trail answered %d: %s" % (status, page))
        total += page["count"]
        print("audit entries %s: %d" % (action, page["count"]))
    print("audit entries in all: %d (%.2f an attempt)" % (total, total / args.attempts))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    commands = parser.add_subparsers(dest="command", required=True)
    for name in ("lockout", "flood", "audit"):
        command = commands.add_parser(name)
        command.add_argument("base", help="the server, e.g. http://127.0.0.1:8000")
        command.add_argument("--login-domain", default="Operators")
        command.add_argument("--username", default="admin")
        command.add_argument("--password", default=os.environ.get("BROKER_LOAD_PASSWORD"))
    lock = commands.choices["lockout"]
    lock.add_argument("--failures", type=int, default=100)
    lock.add_argument("--addresses", type=int, default=20)
    lock.add_argument(
        "--spacing", type=float, default=0.6, help="seconds between two failures (within the deployment's bound)"
    )
    load = commands.choices["flood"]
    load.add_argument("--domain-uuid", required=True, help="the domain whose groups are listed")
    load.add_argument("--addresses", type=int, default=200, choices=range(1, 1001), metavar="1..1000")
    load.add_argument("--per-minute", type=float, default=10, help="failed sign-ins of each address a minute")
    load.add_argument("--seconds", type=float, default=60, help="length of each phase (at most 600)")
    load.add_argument("--listing-rate", type=float, default=20, help="listings a second")
    load.add_argument("--target", action="append", help="an account name the flood aims at (repeat)")
    load.add_argument("--with-device", action="store_true", help="the right password and the operator's device cookie")
    trail = commands.choices["audit"]
    trail.add_argument("--addresses", type=int, default=1, choices=range(1, 1001), metavar="1..1000")
    trail.add_argument("--attempts", type=int, default=3000)
    args = parser.parse_args()
    if not args.password:
        parser.error("give --password or BROKER_LOAD_PASSWORD")
    if args.command == "flood" and not 0 < args.seconds <= 600:
        parser.error("--seconds must be within (0, 600]")
    loopback_only(args.base)
    return {"lockout": lockout, "flood": flood, "audit": audit}[args.command](args)


if __name__ == "__main__":
    sys.exit(main())
