"""A serving worker lets go of each answer once it is sent: large listings one after another keep
its memory flat."""

import ctypes
import datetime
import gc
import weakref
from contextlib import contextmanager
from pathlib import Path

import pytest
from django.test.client import ClientHandler, RequestFactory

from orbalt.models import AuthToken
from tolvan.core.util.State import State
from tolvan.models import Group, Role, User

pytestmark = pytest.mark.leaks

USERS = 20000
LISTINGS = 20


def resident_bytes():
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1]) * 1024
    raise AssertionError("no VmRSS")


@pytest.fixture
def serve(make_user):
    """Serves one GET as a WSGI server does (the whole stack, middleware included): answers the
    response object after its body was taken and it was closed."""
    token = AuthToken.issue(make_user("operator", is_admin=True, is_superuser=True))
    handler, factory = ClientHandler(enforce_csrf_checks=False), RequestFactory()

    def get(path):
        route, _, query = path.partition("?")
        environ = factory._base_environ(
            PATH_INFO=route, QUERY_STRING=query, REQUEST_METHOD="GET", HTTP_AUTHORIZATION="Token " + token
        )
        response = handler(environ)
        assert response.status_code == 200, response.content[:200]
        assert len(b"".join(response)) > 0
        return response

    return get


@contextmanager
def collector_off():
    gc.collect()
    gc.disable()
    try:
        yield
    finally:
        gc.enable()


@pytest.mark.parametrize("route", ["users/", "users/?limit=5", "groups/", "groups/%(group)s/users/"])
def test_a_sent_answer_is_freed_without_the_collector(domain, make_user, make_group, serve, route):
    users = [make_user("user %d" % index) for index in range(5)]
    group = make_group("group", users=users)
    path = "/api/webui/authenticatiors/%s/" % domain.uuid + route % {"group": group.uuid}
    serve(path)  # the first answer loads what the process keeps
    with collector_off():
        sent = weakref.ref(serve(path))
        assert sent() is None


def test_large_listings_one_after_another_keep_the_worker_flat(domain, serve):
    roles = [Role.objects.create(name="role %d" % index) for index in range(3)]
    users = User.objects.bulk_create(
        User(
            name="user%06d" % index,
            real_name="Пользователь %d" % index,
            state=State.ACTIVE,
            last_access=datetime.datetime(2025, 1, 1, tzinfo=datetime.UTC) + datetime.timedelta(seconds=index),
            manager=domain,
        )
        for index in range(USERS)
    )
    User.roles.through.objects.bulk_create(
        User.roles.through(user_id=user.pk, role_id=roles[index % 3].pk) for index, user in enumerate(users)
    )
    groups = Group.objects.bulk_create(Group(name="g%02d" % index, manager=domain) for index in range(20))
    Group.users.through.objects.bulk_create(
        Group.users.through(group_id=groups[index % 20].pk, user_id=user.pk) for index, user in enumerate(users)
    )
    del users
    path = "/api/webui/authenticatiors/%s/users/" % domain.uuid
    # As in a worker: what was loaded is frozen, the listings run with the collector as served.
    gc.collect()
    gc.freeze()
    try:
        serve(path)
        ctypes.CDLL("libc.so.6").malloc_trim(0)
        after_first = resident_bytes()
        for _ in range(LISTINGS - 1):
            serve(path)
        after_all = resident_bytes()
    finally:
        gc.unfreeze()
    assert after_all <= 1.5 * after_first, (after_first >> 20, after_all >> 20)
