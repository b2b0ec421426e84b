"""Small factories of broker records and signed-in API clients."""

import itertools
import os
import shutil

import pytest
from django.contrib.auth.hashers import MD5PasswordHasher
from playwright.sync_api import expect
from rest_framework.test import APIClient
from rest_framework.throttling import SimpleRateThrottle

from orbalt import second_factor
from orbalt.api.throttling import LoginAccountFailureThrottle
from orbalt.models import AuthToken, UserPermission
from tolvan.core.util.State import State
from tolvan.models import (
    Authenticator,
    DeployedService,
    Group,
    Image,
    Provider,
    Role,
    Service,
    User,
    UserService,
)

pytest_plugins = ["directory_fixtures"]

_serial = itertools.count(1)

# The browser tests share the machine's cores with the suite's other workers: a page may take longer
# than Playwright's default of 5 s to show what a test waits for.
expect.set_options(timeout=15_000)


def unique(prefix):
    return "%s-%d" % (prefix, next(_serial))


def pytest_collection_modifyitems(items):
    """In each of pytest-django's runs (tests rolled back, tests that commit, tests without the
    database, in this order) the long tests first, then those that run one after another on one
    worker (`xdist_group`): the other workers of the parallel suite share out the rest meanwhile."""

    def database_turn(item):
        marker = item.get_closest_marker("django_db")
        commits = (marker is not None and marker.kwargs.get("transaction", False)) or bool(
            {"transactional_db", "live_server"} & set(item.fixturenames)
        )
        if commits:
            return 1
        return 0 if marker is not None or "db" in item.fixturenames else 2

    def turn(item):
        if item.get_closest_marker("slow") or item.get_closest_marker("leaks"):
            return 0
        return 1 if item.get_closest_marker("xdist_group") else 2

    items.sort(key=lambda item: (database_turn(item), turn(item)))


@pytest.fixture(scope="session")
def django_db_modify_db_settings(django_db_modify_db_settings_parallel_suffix, tmp_path_factory):
    """On SQLite the test database is a file rather than memory, so that the live server's threads
    have connections of their own. Threads sharing the one connection of an in-memory database
    deadlock when one runs a Python function inside SQLite (the Unicode LIKE) while another waits for
    the connection holding the interpreter's lock."""
    from django.conf import settings

    database = settings.DATABASES["default"]
    if database["ENGINE"] == "django.db.backends.sqlite3":
        database.setdefault("TEST", {})["NAME"] = str(tmp_path_factory.mktemp("sqlite") / "test.sqlite3")
        # Readers and the writer do not wait for each other.
        database.setdefault("OPTIONS", {})["init_command"] = "PRAGMA journal_mode=WAL"
    else:
        unbounded_while_made(database)


# PostgreSQL takes the last of repeated settings.
NO_BOUNDS = " -c statement_timeout=0 -c lock_timeout=0"


def unbounded_while_made(database):
    """The test database is made and dropped without the application's bounds on statements: with a
    worker a core making or dropping one each, that (a checkpoint included) can take longer than
    a request may. The tests themselves run with the bounds (`django_db_setup`)."""
    options = database.setdefault("OPTIONS", {})
    options["options"] = options.get("options", "") + NO_BOUNDS


def bounded_again(database):
    options = database.get("OPTIONS", {})
    if options.get("options", "").endswith(NO_BOUNDS):
        options["options"] = options["options"][: -len(NO_BOUNDS)]


@pytest.fixture(scope="session")
def django_db_setup(django_db_setup, django_db_blocker):
    from django.conf import settings
    from django.db import connections

    database = settings.DATABASES["default"]
    if database["ENGINE"] == "django.db.backends.sqlite3":
        yield
        return
    with django_db_blocker.unblock():
        bounded_again(database)
        connections.close_all()
    yield
    with django_db_blocker.unblock():
        unbounded_while_made(database)
        connections.close_all()


@pytest.fixture(autouse=True)
def fast_password_hashing(settings):
    """Tests hash with a quick hasher; the application's own stays the slow, salted PBKDF2."""
    settings.PASSWORD_HASHERS = ["django.contrib.auth.hashers.MD5PasswordHasher"]


@pytest.fixture(autouse=True)
def fresh_sign_in_counts():
    """Every test starts with no sign-in counted: the limits of an account (its successes too) are
    kept in the cache, and the tests' accounts share names."""
    from django.core.cache import cache

    cache.clear()


@pytest.fixture(autouse=True)
def unbounded_password_checks(monkeypatch):
    """The deployment's bound on password checks is made for the slow hasher: tests lift it, but
    those of the bound itself (`bounded_password_checks`)."""
    monkeypatch.setitem(SimpleRateThrottle.THROTTLE_RATES, "login_checks", None)


@pytest.fixture
def small_account_limit(monkeypatch):
    """An account's sign-ins held back after its third failure in an hour, from wherever they come."""
    monkeypatch.setattr(LoginAccountFailureThrottle, "rate", "3/hour", raising=False)


@pytest.fixture
def hashings(monkeypatch):
    """How many times a password was hashed (checked against a stored hash, or hashed to waste time)."""
    calls = []
    encode = MD5PasswordHasher.encode
    monkeypatch.setattr(MD5PasswordHasher, "encode", lambda self, *args: calls.append(1) or encode(self, *args))
    return calls


class StoppedClock:
    """The second factor's clock, standing at the time step `step` until a test moves it."""

    def __init__(self, step):
        self.step = step

    def __call__(self):
        return self.step


# Where the stopped clock starts: a fixed time step, so that "one step early" never slides past a
# step's edge.
SECOND_FACTOR_STEP = 60_000_000


@pytest.fixture
def second_factor_on(settings, monkeypatch):
    """Two-factor sign-in offered to every account and asked of none, its clock stopped at step
    60 000 000. The clock is `second_factor.current_step` meanwhile: a test moves it by setting
    its `step`."""
    settings.BROKER_OTP_KEY = "a long random text for the tests"
    settings.BROKER_OTP_REQUIRED = "none"
    clock = StoppedClock(SECOND_FACTOR_STEP)
    monkeypatch.setattr(second_factor, "current_step", clock)
    return clock


@pytest.fixture
def make_domain(db):
    def make(name=None, **fields):
        return Authenticator.objects.create(name=name or unique("domain"), **fields)

    return make


@pytest.fixture
def domain(make_domain):
    return make_domain("Main")


@pytest.fixture
def make_user(db, domain):
    def make(name=None, manager=None, password=None, roles=(), **fields):
        user = User(name=name or unique("user"), manager=manager or domain, **fields)
        if password is not None:
            user.set_password(password)
        user.save()
        user.roles.set(roles)
        return user

    return make


@pytest.fixture
def make_group(db, domain):
    def make(name=None, manager=None, users=(), members=(), pools=(), **fields):
        group = Group.objects.create(name=name or unique("group"), manager=manager or domain, **fields)
        group.users.set(users)
        group.groups.set(members)
        group.deployedServices.set(pools)
        return group

    return make


@pytest.fixture
def make_role(db):
    def make(*permissions, name=None):
        return Role.objects.create(name=name or unique("role"), permissions=[str(p) for p in permissions])

    return make


@pytest.fixture
def make_pool(db):
    def make(name=None, service=None, image=None, state=State.ACTIVE, services=()):
        if service is None:
            provider = Provider.objects.create(name=unique("provider"))
            service = Service.objects.create(name=unique("service"), provider=provider)
        pool = DeployedService.objects.create(name=name or unique("pool"), service=service, image=image, state=state)
        for service_state in services:
            UserService.objects.create(deployed_service=pool, state=service_state)
        return pool

    return make


@pytest.fixture
def make_image(db):
    def make(thumb64="dGh1bWI="):
        return Image.objects.create(name=unique("image"), thumb64=thumb64)

    return make


@pytest.fixture
def make_client(make_user):
    """An API client signed in as a new operator with the given permissions (or as a superuser)."""

    def make(*permissions, superuser=False, user=None, **fields):
        if user is None:
            roles = []
            if permissions:
                roles = [Role.objects.create(name=unique("role"), permissions=[str(p) for p in permissions])]
            fields.setdefault("is_admin", True)
            user = make_user(is_superuser=superuser, roles=roles, **fields)
        client = APIClient()
        client.credentials(HTTP_AUTHORIZATION="Token " + AuthToken.issue(user))
        client.operator = user
        return client

    return make


@pytest.fixture
def admin_client(make_client):
    return make_client(superuser=True)


ALL_PERMISSIONS = tuple(UserPermission)


@pytest.fixture(scope="session")
def chromium_path():
    """Chromium for the browser tests: BROKER_CHROMIUM, else the one on PATH; required in CI."""
    path = os.environ.get("BROKER_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if path is None:
        if os.environ.get("CI"):
            pytest.fail("Chromium is needed for the browser tests in CI")
        pytest.skip("no chromium on PATH (set BROKER_CHROMIUM)")
    return path
