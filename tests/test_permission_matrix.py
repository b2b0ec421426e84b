"""Who may call what: every routed operation of the administration and of sign-in, as every kind of caller.

The operations are read from the URL configuration, so that a route added without its rows here
fails `test_every_routed_operation_has_its_rows`.
"""

import pytest
from django.core.cache import cache
from django.urls import URLPattern, URLResolver, get_resolver, reverse
from rest_framework.test import APIClient

from orbalt.models import AuditEvent, AuthToken, UserPermission
from orbalt.rest.handlers import CREATE_ACTION, DELETE_ACTION, READ_ACTION, UPDATE_ACTION
from tolvan.models import Authenticator, Group, Role, User

P = UserPermission
ALL = tuple(P)

# What a caller must be beside holding a permission code.
PUBLIC = "anyone, signed in or not"
SIGNED_IN = "any signed-in user"
ADMIN = "an administrator, whatever its roles"
SUPERUSER = "a superuser"

PREFIXES = ("api/webui/", "api/auth/")
OPERATION_METHODS = ("get", "post", "put", "patch", "delete")
# Methods every route answers beside its operations: HEAD where it has GET, and OPTIONS.
DESCRIBING_METHODS = ("head", "options")


def routed_operations():
    """(route name, method) -> the view callback, for every method routed under PREFIXES."""

    def walk(patterns, prefix):
        for entry in patterns:
            route = prefix + str(entry.pattern).lstrip("^")
            if isinstance(entry, URLResolver):
                yield from walk(entry.url_patterns, route)
            elif isinstance(entry, URLPattern) and route.startswith(PREFIXES):
                yield entry.name, entry.callback

    operations = {}
    for name, callback in walk(get_resolver().url_patterns, ""):
        actions = getattr(callback, "actions", None)
        if actions is not None:
            allowed = callback.initkwargs.get("http_method_names", callback.cls.http_method_names)
            methods = [method for method in allowed if method in actions]
        else:
            allowed = callback.view_class.http_method_names
            methods = [method for method in allowed if hasattr(callback.view_class, method)]
        if "get" in methods and "head" in allowed:
            methods.append("head")
        if "options" in allowed:
            methods.append("options")
        for method in methods:
            if method in OPERATION_METHODS + DESCRIBING_METHODS:
                operations[name, method] = callback
    return operations


OPERATIONS = routed_operations()
IDS = ["%s %s" % (method.upper(), name) for name, method in OPERATIONS]

# (route name, method): (right, answer of success)
RIGHTS = {
    ("groups", "get"): (P.AUTHENTICATOR_VIEW, 200),
    ("groups", "post"): (P.AUTHENTICATOR_GROUP_MANAGE, 201),
    ("group_types", "get"): (P.AUTHENTICATOR_GROUP_MANAGE, 200),
    ("group_gui", "get"): (P.AUTHENTICATOR_GROUP_MANAGE, 200),
    ("group_gui_default", "get"): (P.AUTHENTICATOR_GROUP_MANAGE, 200),
    ("group", "get"): (P.AUTHENTICATOR_GROUP_MANAGE, 200),
    ("group", "put"): (P.AUTHENTICATOR_GROUP_MANAGE, 200),
    ("group", "delete"): (P.AUTHENTICATOR_GROUP_MANAGE, 200),
    ("group_users", "get"): (P.AUTHENTICATOR_VIEW, 200),
    ("group_pools", "get"): (P.AUTHENTICATOR_VIEW, 200),
    ("users", "get"): (P.AUTHENTICATOR_VIEW, 200),
    ("users", "post"): (P.AUTHENTICATOR_USER_MANAGE, 201),
    ("user_types", "get"): (P.AUTHENTICATOR_USER_MANAGE, 200),
    ("user_gui", "get"): (P.AUTHENTICATOR_USER_MANAGE, 200),
    ("user", "get"): (P.AUTHENTICATOR_VIEW, 200),
    ("user", "put"): (P.AUTHENTICATOR_USER_MANAGE, 200),
    ("user", "delete"): (P.AUTHENTICATOR_USER_MANAGE, 200),
    ("user_pools", "get"): (P.AUTHENTICATOR_VIEW, 200),
    ("user_services", "get"): (P.AUTHENTICATOR_VIEW, 200),
    ("user_logs", "get"): (P.AUTHENTICATOR_VIEW, 200),
    ("dashboard", "get"): (ADMIN, 200),
    ("audit", "get"): (SUPERUSER, 200),
    ("audit_export", "get"): (SUPERUSER, 200),
    ("login", "post"): (PUBLIC, 200),
    ("logout", "post"): (SIGNED_IN, 204),
    # read routes of the administration front end
    ("me", "get"): (SIGNED_IN, 200),
    ("domains", "get"): (P.AUTHENTICATOR_VIEW, 200),
    ("domain", "get"): (P.AUTHENTICATOR_VIEW, 200),
    ("pools", "get"): (P.DEPLOYED_SERVICE_VIEW, 200),
    ("providers", "get"): (P.PROVIDER_VIEW, 200),
    # two-factor sign-in; the world's operators have no second factor, so a code is refused: 400
    ("otp", "post"): (SIGNED_IN, 200),
    ("otp", "delete"): (SIGNED_IN, 400),
    ("otp_confirm", "post"): (SIGNED_IN, 400),
    ("user_otp", "get"): (P.AUTHENTICATOR_VIEW, 200),
    ("user_otp", "delete"): (P.AUTHENTICATOR_USER_MANAGE, 204),
    # roles and sessions
    ("roles", "get"): (P.AUTHENTICATOR_VIEW, 200),
    ("roles", "post"): (P.USER_ROLES_MANAGE, 201),
    ("role", "get"): (P.AUTHENTICATOR_VIEW, 200),
    ("role", "put"): (P.USER_ROLES_MANAGE, 200),
    ("role", "delete"): (P.USER_ROLES_MANAGE, 204),
    ("role_permissions", "get"): (P.AUTHENTICATOR_VIEW, 200),
    ("sessions", "get"): (SIGNED_IN, 200),
    ("sessions", "delete"): (SIGNED_IN, 204),
    ("session", "delete"): (SIGNED_IN, 204),
    ("user_sessions", "get"): (P.AUTHENTICATOR_USER_MANAGE, 200),
    ("user_sessions", "delete"): (P.AUTHENTICATOR_USER_MANAGE, 204),
    ("user_session", "delete"): (P.AUTHENTICATOR_USER_MANAGE, 204),
    ("user_actions", "get"): (P.AUTHENTICATOR_VIEW, 200),
    ("role_actions", "get"): (P.AUTHENTICATOR_VIEW, 200),
    ("role_users", "get"): (P.AUTHENTICATOR_VIEW, 200),
    # the listings as CSV
    ("group_export", "get"): (P.AUTHENTICATOR_VIEW, 200),
    ("user_export", "get"): (P.AUTHENTICATOR_VIEW, 200),
    # the domains themselves; domain A is internal, so the routes of a directory domain answer it 400
    ("domains", "post"): (SUPERUSER, 201),
    ("domains", "options"): (P.AUTHENTICATOR_VIEW, 200),
    ("domain", "put"): (SUPERUSER, 200),
    ("domain", "delete"): (SUPERUSER, 204),
    ("domain", "options"): (P.AUTHENTICATOR_VIEW, 200),
    ("domain_directory", "get"): (P.AUTHENTICATOR_VIEW, 400),
    ("domain_directory", "put"): (SUPERUSER, 400),
    ("domain_directory", "options"): (P.AUTHENTICATOR_VIEW, 200),
    ("domain_directory_test", "post"): (SUPERUSER, 400),
    ("domain_sync", "post"): (P.AUTHENTICATOR_USER_MANAGE, 400),
}


def describing_row(name, method):
    """HEAD takes the right of the route's GET. OPTIONS is answered to whoever may run any one of the
    route's operations: a set of permissions, or the one kind of caller the route asks for."""
    rows = {verb: row for (route, verb), row in RIGHTS.items() if route == name}
    if method == "head":
        return rows.get("get")
    rights = {right for right, _ in rows.values()}
    if rights and all(isinstance(right, P) for right in rights):
        return frozenset(rights), 200
    return (rights.pop(), 200) if len(rights) == 1 else None


for name, method in list(OPERATIONS):
    if method in DESCRIBING_METHODS and describing_row(name, method):
        RIGHTS[name, method] = describing_row(name, method)

PASSWORD = "matrix-secret"


def body_of(operation, world):
    """The body a caller with the right sends; None for operations without one."""
    return {
        ("groups", "post"): {"name": "new group", "type": "group"},
        ("group", "put"): {"name": "renamed group", "type": "group"},
        ("users", "post"): {"name": "new user"},
        ("user", "put"): {"name": "renamed user"},
        ("roles", "post"): {"name": "new role", "permissions": []},
        ("role", "put"): {"name": "renamed role", "permissions": []},
        ("login", "post"): {"domain": world.domain.name, "username": world.user.name, "password": PASSWORD},
        ("otp", "delete"): {"code": "123456"},
        ("otp_confirm", "post"): {"code": "123456"},
        ("domains", "post"): {"name": "new domain"},
        ("domain", "put"): {"name": "renamed domain"},
    }.get(operation)


class World:
    """Domain A with a group, a meta group and a user; domain B with a group and a user of its own."""

    def __init__(self):
        self.domain = Authenticator.objects.create(name="A")
        self.other_domain = Authenticator.objects.create(name="B")
        self.operators = Authenticator.objects.create(name="Operators")
        self.group = Group.objects.create(name="group", manager=self.domain)
        Group.objects.create(name="meta", manager=self.domain, is_meta=True).groups.set([self.group])
        self.user = User(name="user", manager=self.domain)
        self.user.set_password(PASSWORD)
        self.user.save()
        self.group.users.set([self.user])
        self.role = Role.objects.create(name="role", permissions=[])
        self.foreign = {
            Group: Group.objects.create(name="group", manager=self.other_domain),
            User: User.objects.create(name="user", manager=self.other_domain),
        }
        # a session of each user, for the routes of one session of a user
        for user in (self.user, self.foreign[User]):
            AuthToken.issue(user)

    def record(self, model):
        return {Group: self.group, User: self.user}[model]

    def url(self, operation, record=None, domain=None):
        name, _ = operation
        callback = OPERATIONS[operation]
        pattern_kwargs = callback_kwargs(name)
        kwargs = {}
        if "auth_uuid" in pattern_kwargs:
            kwargs["auth_uuid"] = (domain or self.domain).uuid
        if "uuid" in pattern_kwargs:
            kwargs["uuid"] = (record or self.record(callback.cls.model)).uuid
        if "group_type" in pattern_kwargs:
            kwargs["group_type"] = Group.DATA_TYPE_GROUP
        if name in ("role", "role_users"):
            kwargs["id"] = self.role.pk
        if name == "user_session":
            kwargs["id"] = AuthToken.objects.get(user=record or self.user).pk
        if name == "session":
            # The caller's own session: the token issued last.
            kwargs["id"] = AuthToken.objects.order_by("-pk").values_list("pk", flat=True).first() or 1
        return reverse(name, kwargs=kwargs)

    def client(self, *permissions, is_admin=True, superuser=False, name=None, roles=None):
        """A client signed in as a new operator of the Operators domain with these rights."""
        operator = User(name=name or "op%d" % User.objects.count(), manager=self.operators)
        operator.is_admin, operator.is_superuser = is_admin, superuser
        operator.save()
        if roles is None:
            roles = [Role.objects.create(name="role of " + operator.name, permissions=list(permissions))]
        operator.roles.set(roles)
        return signed_in(operator)


def signed_in(user):
    client = APIClient()
    client.credentials(HTTP_AUTHORIZATION="Token " + AuthToken.issue(user))
    return client


def callback_kwargs(name):
    return get_resolver().reverse_dict[name][0][0][1]


@pytest.fixture
def world(db, settings):
    settings.BROKER_OTP_KEY = "the second factor's key"
    cache.clear()
    yield World()
    cache.clear()


def state():
    """What the operations may change: records, their stamps, the change events, the tokens."""
    return (
        sorted(Role.objects.values_list("name", "permissions")),
        sorted(Authenticator.objects.values_list("uuid", "name", "modified", "modified_by")),
        sorted(Group.objects.values_list("uuid", "name", "modified", "modified_by")),
        sorted(User.objects.values_list("uuid", "name", "is_admin", "state", "password", "modified")),
        AuditEvent.objects.filter(action__in=(CREATE_ACTION, READ_ACTION, UPDATE_ACTION, DELETE_ACTION)).count(),
        AuthToken.objects.count(),
    )


def call(client, operation, world, **url):
    name, method = operation
    return getattr(client, method)(world.url(operation, **url), body_of(operation, world), format="json")


def test_every_routed_operation_has_its_rows():
    assert set(OPERATIONS) == set(RIGHTS)


def rows_where(keep):
    """The operations whose right `keep` accepts (and those without rows, which then fail)."""
    chosen = [operation for operation in OPERATIONS if operation not in RIGHTS or keep(RIGHTS[operation][0])]
    return pytest.mark.parametrize("operation", chosen, ids=["%s %s" % (m.upper(), name) for name, m in chosen])


@rows_where(lambda right: right != PUBLIC)
def test_no_one_is_401(world, operation):
    before = state()
    assert call(APIClient(), operation, world).status_code == 401
    assert state() == before


def without_the_right(world, right):
    """A client that holds everything else than `right`."""
    if right == ADMIN:
        return world.client(*ALL, is_admin=False)
    if right == SUPERUSER:
        return world.client(*ALL)
    lacking = right if isinstance(right, frozenset) else {right}
    return world.client(*(permission for permission in ALL if permission not in lacking))


@rows_where(lambda right: right not in (PUBLIC, SIGNED_IN))
def test_without_the_right_is_403_and_changes_nothing(world, operation):
    right = RIGHTS[operation][0]
    client = without_the_right(world, right)
    before = state()
    assert call(client, operation, world).status_code == 403
    assert state() == before


@rows_where(lambda right: isinstance(right, P | frozenset))
def test_a_non_administrator_is_403_whatever_codes_it_holds(world, operation):
    client = world.client(*ALL, is_admin=False)
    before = state()
    assert call(client, operation, world).status_code == 403
    assert state() == before


def with_the_right(world, right):
    if right == PUBLIC:
        return APIClient()
    if right == SIGNED_IN:
        return world.client(is_admin=False)
    if right == ADMIN:
        return world.client()
    if right == SUPERUSER:
        return world.client(is_admin=False, superuser=True)
    if isinstance(right, frozenset):
        return world.client(sorted(right)[0])
    return world.client(right)


@pytest.mark.parametrize("operation", OPERATIONS, ids=IDS)
def test_with_the_right_succeeds(world, operation):
    right, success = RIGHTS[operation]
    response = call(with_the_right(world, right), operation, world)
    assert response.status_code == success, response.content


# OPTIONS describes the route and looks no record up.
RECORD_OPERATIONS = [
    (name, method) for name, method in OPERATIONS if "uuid" in callback_kwargs(name) and method != "options"
]
# The log listing answers a failed lookup as the broker's own error, 400.
NOT_FOUND = {"user_logs": 400}


@pytest.mark.parametrize(
    "operation", RECORD_OPERATIONS, ids=["%s %s" % (method.upper(), name) for name, method in RECORD_OPERATIONS]
)
def test_a_record_of_another_domain_is_404_and_changes_nothing(world, operation):
    model = OPERATIONS[operation].cls.model
    client = world.client(superuser=True, roles=[])
    before = state()
    assert call(client, operation, world, record=world.foreign[model]).status_code == NOT_FOUND.get(operation[0], 404)
    assert state() == before
    # The record is there, under its own domain.
    assert call(client, operation, world, record=world.foreign[model], domain=world.other_domain).status_code < 300
