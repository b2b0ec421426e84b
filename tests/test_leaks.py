"""Thousands of calls of every routed operation in one process leave nothing behind."""

import ctypes
import gc
import json
import os
import subprocess
import sys
from collections import Counter
from pathlib import Path

import pytest
from rest_framework.test import APIRequestFactory, force_authenticate

from orbalt.api.webui.views.dashboard import Dashboard
from orbalt.api.webui.views.pellam import AuthGroupManagers
from orbalt.api.webui.views.varnel import AuthUserManagers
from tolvan.core.util import log
from tolvan.core.util.State import State
from tolvan.models import UserService

pytestmark = pytest.mark.leaks

# The warm-up fills the bounded caches (URL splitting keeps 128 results; SQLite's connection prunes
# the references to its closed cursors every 200 cursors); past it, anything one operation keeps
# per call grows by ROUNDS.
WARM_UP, ROUNDS = 80, 400
LEAK = ROUNDS * 3 // 4
MIB = 1024 * 1024


def resident_bytes():
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


def live_objects():
    """What lives now: pymalloc's blocks, the collector's objects by type, and the resident size."""
    gc.collect()
    ctypes.CDLL("libc.so.6").malloc_trim(0)
    return sys.getallocatedblocks(), Counter(type(o).__qualname__ for o in gc.get_objects()), resident_bytes()


@pytest.fixture
def operations(domain, make_user, make_group, make_pool, make_role):
    """Every routed operation, as a call of its view that renders the answer and checks its status."""
    factory = APIRequestFactory()
    operator = make_user("operator", is_admin=True, is_superuser=True)
    people = [make_user("person %d" % index, roles=[make_role()]) for index in range(6)]
    pools = [make_pool(services=[State.USABLE, State.ERROR]) for _ in range(3)]
    plain = make_group("plain", users=people[:4], pools=pools)
    other = make_group("other", users=people[2:], pools=pools[:1])
    any_of = make_group("any", is_meta=True, meta_if_any=True, members=[plain, other])
    all_of = make_group("all", is_meta=True, members=[plain, other])
    for pool in pools:
        UserService.objects.create(deployed_service=pool, user=people[0], state=State.USABLE)
    for index in range(5):
        log.doLog(people[0], log.INFO, "entry %d" % index)
    base = "/api/webui/authenticatiors/%s/" % domain.uuid

    def call(view_class, actions, method, path, body=None, status=200, **route):
        view = view_class.as_view(actions) if actions else view_class.as_view()

        def run():
            request = getattr(factory, method)(base + path, body, format="json")
            request.ip = "127.0.0.1"
            force_authenticate(request, user=operator)
            response = view(request, **route)
            response.render()
            assert response.status_code == status, (path, response.content[:200])
            return json.loads(response.content) if response.content else None

        return run

    route = {"auth_uuid": domain.uuid}
    groups, users = AuthGroupManagers, AuthUserManagers

    def group(action, method, group, rest="", **kwargs):
        path = "groups/%s/%s" % (group.uuid, rest)
        return call(groups, {method: action}, method, path, uuid=group.uuid, **route, **kwargs)

    def user(action, method, person, rest="", **kwargs):
        path = "users/%s/%s" % (person.uuid, rest)
        return call(users, {method: action}, method, path, uuid=person.uuid, **route, **kwargs)

    reads = [
        call(groups, {"get": "list"}, "get", "groups/", **route),
        call(groups, {"get": "get_types"}, "get", "groups/types", **route),
        call(groups, {"get": "gui"}, "get", "groups/gui/meta", group_type="meta", **route),
        call(groups, {"get": "gui"}, "get", "groups/gui/", **route),
        group("retrieve", "get", any_of),
        group("retrieve", "get", plain, status=200),
        call(groups, {"get": "retrieve"}, "get", "groups/none/", status=404, uuid="none", **route),
        group("update", "put", all_of, body={"name": "all", "type": "meta", "groups": [plain.uuid, other.uuid]}),
        group("update", "put", plain, body={"name": ""}, status=400),
        group("get_users", "get", plain, "users/"),
        group("get_users", "get", any_of, "users/"),
        group("get_users", "get", all_of, "users/"),
        group("get_services_pools", "get", plain, "pools/"),
        call(users, {"get": "list"}, "get", "users/", **route),
        call(users, {"get": "get_types"}, "get", "users/types", **route),
        call(users, {"get": "gui"}, "get", "users/gui", **route),
        user("retrieve", "get", people[0]),
        user("update", "put", people[1], body={"name": people[1].name, "real_name": "changed", "roles": []}),
        user("update", "put", people[1], body={"name": people[0].name}, status=400),
        user("get_services_pools", "get", people[0], "pools/"),
        user("get_user_services", "get", people[0], "services/"),
        user("get_logs", "get", people[0], "logs/"),
        call(Dashboard, None, "get", "", status=200),
    ]
    dashboard_view = Dashboard.as_view()

    def dashboard():
        request = factory.get("/api/webui/dashboard/")
        request.ip = "127.0.0.1"
        force_authenticate(request, user=operator)
        response = dashboard_view(request)
        response.render()
        assert response.status_code == 200

    reads[-1] = dashboard
    made = iter(range(10**6))

    def create_and_delete_group():
        name = "made %d" % next(made)
        created = call(groups, {"post": "create"}, "post", "groups/", {"name": name, "type": "group"}, 201, **route)()
        path = "groups/%s/" % created["id"]
        call(groups, {"delete": "delete"}, "delete", path, uuid=created["id"], **route)()

    def create_and_delete_user():
        name = "made %d" % next(made)
        body = {"name": name, "password": "Leak-test 7 pass"}
        created = call(users, {"post": "create"}, "post", "users/", body, 201, **route)()
        call(users, {"delete": "delete"}, "delete", "users/%s/" % created["id"], uuid=created["id"], **route)()

    return reads + [create_and_delete_group, create_and_delete_user]


def test_every_operation_many_times_leaves_nothing_behind(operations):
    for _ in range(WARM_UP):
        for operation in operations:
            operation()
    blocks_before, objects_before, resident_before = live_objects()
    for _ in range(ROUNDS):
        for operation in operations:
            operation()
    blocks_after, objects_after, resident_after = live_objects()
    grown = {kind: count for kind, count in (objects_after - objects_before).items() if count >= LEAK}
    assert grown == {}
    # An object of any kind (text and numbers too, which the collector does not see) kept per call.
    assert blocks_after - blocks_before < LEAK
    assert resident_after - resident_before < 8 * MIB


def test_the_wsgi_worker_freezes_what_it_loaded(tmp_path):
    """Importing the WSGI entry point loads the routes (and the view modules) and hides all that from
    the cyclic collector."""
    script = "import gc, sys, broker.wsgi; print(gc.get_freeze_count(), 'orbalt.api.webui.views.varnel' in sys.modules)"
    environment = dict(os.environ, BROKER_VAR_DIR=str(tmp_path), PYTHONPATH=str(Path(__file__).parents[1] / "host"))
    environment.pop("DJANGO_SETTINGS_MODULE", None)
    frozen, loaded = subprocess.run(
        [sys.executable, "-c", script], env=environment, capture_output=True, text=True, check=True
    ).stdout.split()
    assert int(frozen) > 10000 and loaded == "True"
