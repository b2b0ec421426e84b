"""schemathesis, with all its checks, over every operation of the published description.

It runs signed in as a superuser and as a user manager (view rights and user management, no role
management), against the application served by a real HTTP server (live_server) on the test
database, with a fixed seed and a bounded number of examples per operation. No failure may remain
but those listed in tests/schemathesis_false_alarms.yaml, and no answer may be a server error.
"""

import collections
import json
import logging
import os
import subprocess
import sys
from pathlib import Path

import pytest
from django.core.servers.basehttp import WSGIRequestHandler
from rest_framework.throttling import SimpleRateThrottle

from orbalt.models import AuthToken, UserPermission
from tolvan.core.util import log
from tolvan.core.util.State import State
from tolvan.models import UserService

HERE = Path(__file__).parent
SEED = 20261223
EXAMPLES = int(os.environ.get("BROKER_FUZZ_EXAMPLES", "30"))
VIEW = (UserPermission.AUTHENTICATOR_VIEW, UserPermission.DEPLOYED_SERVICE_VIEW, UserPermission.PROVIDER_VIEW)


@pytest.fixture
def records(make_domain, make_user, make_group, make_role, make_pool, make_image):
    """A domain with users, plain and meta groups, pools, machines and log entries."""
    domain = make_domain("Head office")
    roles = [make_role(*VIEW, name="Viewer"), make_role(UserPermission.AUTHENTICATOR_USER_MANAGE, name="Desk")]
    users = [make_user(manager=domain, real_name="Anna Petrova", roles=roles[:1]) for _ in range(3)]
    pools = [make_pool(image=make_image()), make_pool(services=[State.ERROR] * 3 + [State.USABLE])]
    for user in users[:2]:
        UserService.objects.create(deployed_service=pools[0], user=user, state=State.USABLE, src_ip="10.0.0.7")
        log.doLog(user, log.INFO, "Signed in")
    plain = [make_group(manager=domain, users=users[:2], pools=pools), make_group(manager=domain, users=users[1:])]
    meta = make_group(manager=domain, is_meta=True, members=plain, pools=pools[:1])
    spare_groups = [make_group(manager=domain, users=users[:1]) for _ in range(3)]
    spare_users = [make_user(manager=domain) for _ in range(3)]
    spare_roles = [make_role(UserPermission.PROVIDER_VIEW) for _ in range(3)]
    return {
        "domain": domain.uuid,
        "groups": [group.uuid for group in [*plain, meta]],
        "plain groups": [group.uuid for group in plain],
        "users": [user.uuid for user in users],
        "roles": [role.name for role in roles],
        "spare groups": [group.uuid for group in spare_groups],
        "spare users": [user.uuid for user in spare_users],
        "role ids": [role.pk for role in roles],
        "spare role ids": [role.pk for role in spare_roles],
    }


@pytest.fixture
def prompt_answers(monkeypatch):
    """Answers leave at once: without this the test server's small writes wait for delayed ACKs."""
    monkeypatch.setattr(WSGIRequestHandler, "disable_nagle_algorithm", True)


@pytest.fixture
def unthrottled(monkeypatch):
    """Sign-in limits out of the way, so that the run reaches the sign-in itself (tests/test_auth.py tests them)."""
    monkeypatch.setattr(SimpleRateThrottle, "THROTTLE_RATES", collections.defaultdict(lambda: "100000/min"))


@pytest.fixture
def operators(make_domain, make_user, make_role):
    operators_domain = make_domain("Operators")
    desk = make_role(*VIEW, UserPermission.AUTHENTICATOR_USER_MANAGE, name="Help desk")
    return {
        "superuser": make_user(name="admin", manager=operators_domain, is_admin=True, is_superuser=True),
        "user manager": make_user(name="helpdesk", manager=operators_domain, is_admin=True, roles=[desk]),
    }


# Signing out and ending a session by its number may end the token that the run signs in with.
SIGN_OUT = r"^/api/auth/(logout|sessions/\{id\})/$"


def schemathesis_run(url, token, records, dropped, report, paths):
    """One run of the schemathesis command; it works in the report's folder, where its cache stays."""
    command = [
        *(sys.executable, "-m", "schemathesis.cli", "run", url + "/api/schema/"),
        *("--checks", "all", "--seed", str(SEED), "--max-examples", str(EXAMPLES)),
        *("--header", "Authorization: Token " + token),
        *paths,
        *("--generation-database", "none", "--no-color", "--continue-on-failure"),
        *("--report", "json", "--report-json-path", str(report)),
    ]
    environment = {
        **os.environ,
        "SCHEMATHESIS_HOOKS": str(HERE / "schemathesis_hooks.py"),
        "BROKER_FUZZ_RECORDS": json.dumps(records),
        "BROKER_FUZZ_DROPPED": str(dropped),
    }
    return subprocess.run(command, env=environment, cwd=report.parent, capture_output=True, text=True, timeout=600)


@pytest.mark.slow
@pytest.mark.django_db(transaction=True)
@pytest.mark.parametrize("role", ["superuser", "user manager"])
def test_every_operation_answers_as_described(
    role, live_server, records, operators, unthrottled, prompt_answers, tmp_path, caplog
):
    # The server's access lines would drown the report; its errors stay.
    caplog.set_level(logging.ERROR)
    token = AuthToken.issue(operators[role])
    dropped = tmp_path / "dropped.jsonl"
    # Signing out ends the token that the run signs in with, so it runs on its own, last.
    for name, paths in (
        ("all", ("--exclude-path-regex", SIGN_OUT)),
        ("sign-out", ("--include-path-regex", SIGN_OUT)),
    ):
        run = schemathesis_run(live_server.url, token, records, dropped, tmp_path / (name + ".json"), paths)
        (tmp_path / (name + ".txt")).write_text(run.stdout + run.stderr)
        summary = run.stdout[run.stdout.rfind("SUMMARY") :]
        print(summary)
        assert run.returncode == 0, run.stdout[-20000:] + run.stderr[-5000:]
        assert "Tested: " in summary and "Tested: 0" not in summary
    if dropped.exists():
        print("false alarms dropped:", dropped.read_text().count("\n"))
