"""The user view set: its operations, the listing and search, and reading one user."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

from orbalt.api.webui.views.varnel import AuthUserManagers
from orbalt.models import AuditEvent, UserPermission
from orbalt.rest.handlers import READ_ACTION
from tolvan.models import User

P = UserPermission
HOST_DIR = Path(__file__).resolve().parent.parent / "host"


def users_url(domain_uuid, rest=""):
    return "/api/webui/authenticatiors/%s/users/%s" % (domain_uuid, rest)


def names(response):
    return sorted(entry["name"] for entry in response.json())


# (operation, guard, own documentation text), in the order the class declares them
OPERATIONS = [
    ("get_queryset", None, None),
    ("get_serializer", None, None),
    ("retrieve", P.AUTHENTICATOR_VIEW, "Получить информацию о пользователее домена аутентификации."),
    ("get_gui_params", None, None),
    ("perform_create", None, None),
    ("update", P.AUTHENTICATOR_USER_MANAGE, "Обновить пользователя домена аутентификации."),
    ("delete", P.AUTHENTICATOR_USER_MANAGE, "Удалить пользователя домена аутентификации."),
    ("get_types", P.AUTHENTICATOR_USER_MANAGE, "Получение списка доступных типов пользователй домена аутентификации."),
    ("get_services_pools", P.AUTHENTICATOR_VIEW, "Получение списка рабочих мест пользователя."),
    ("get_user_services", P.AUTHENTICATOR_VIEW, "Получение списка ассоциированных машин для пользователя."),
    ("get_logs", P.AUTHENTICATOR_VIEW, "Получение журнала."),
    ("create", P.AUTHENTICATOR_USER_MANAGE, "Добавление пользователя в домен аутентификации."),
    ("list", P.AUTHENTICATOR_VIEW, "Получение списка пользователей домена аутентификации"),
    ("gui", P.AUTHENTICATOR_USER_MANAGE, "Генерация описания для графического интерфейса"),
]

CLASS_DOC = (
    "list:\n"
    "Список всех доступных пользователей домена аутентификации.\n"
    "\n"
    "create:\n"
    "Создание пользователей домена аутентификации.\n"
    "Для просмотра доступных типов домена аутентификации обратитесь по следующему пути: "
    "/api/webui/authenticatiors/[uuid]/groups/types\n"
    "\n"
    "gui:\n"
    "Спецификация полей GUI определенного типа для пользователя домена аутентификации."
)


def test_class_declares_its_operations_in_order_with_guards_and_texts():
    from orbalt.api.webui.serializers import AuthUserSerializer
    from orbalt.api.webui.views.common_viewset import ChildCommonViewSet

    assert AuthUserManagers.__bases__ == (ChildCommonViewSet,)
    assert AuthUserManagers.__doc__ == CLASS_DOC
    assert AuthUserManagers.model is User and AuthUserManagers.serializer_class is AuthUserSerializer
    expected = ["model", "serializer_class"] + [name for name, _, _ in OPERATIONS]
    assert [name for name in vars(AuthUserManagers) if name in expected] == expected
    for name, guard, doc in OPERATIONS:
        operation = vars(AuthUserManagers)[name]
        assert getattr(operation, "permission", None) == guard, name
        if guard is None:
            assert not operation.__doc__, name
        else:
            assert operation.__doc__ == doc


def run_python(code):
    env = dict(
        os.environ, PYTHONPATH=str(HOST_DIR), DJANGO_SETTINGS_MODULE="broker.settings", DJANGO_SECRET_KEY="test-only"
    )
    prelude = "import sys, django; django.setup()\n"
    return subprocess.run([sys.executable, "-c", prelude + code], env=env, capture_output=True, text=True)


def test_loading_the_user_module_loads_the_group_module_first():
    result = run_python(
        "import orbalt.api.webui.views.varnel as varnel\n"
        "assert 'orbalt.api.webui.views.pellam' in sys.modules\n"
        "print(varnel.AuthUserManagers.__name__)\n"
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "AuthUserManagers"


def test_user_module_cannot_load_without_the_group_module():
    result = run_python(
        "sys.modules['orbalt.api.webui.views.pellam'] = None\n"
        "try:\n"
        "    import orbalt.api.webui.views.varnel\n"
        "except ImportError as error:\n"
        "    print('refused:', error.__cause__)\n"
        "assert 'orbalt.api.webui.views.varnel' not in sys.modules\n"
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("refused:") and "pellam" in result.stdout


@pytest.fixture
def searchable(domain, make_domain, make_user, make_client):
    make_user("alice", real_name="Alice Smith", comments="first")
    make_user("bob", real_name="Robert Jones", comments="MiXeD Case note")
    make_user("carol", comments="100% sure")
    make_user("dave_admin", is_admin=True, real_name="Dave")
    make_user("alice", manager=make_domain("Other"), comments="percent % and bob jones")
    return make_client(superuser=True, name="op")


ALL = ["alice", "bob", "carol", "dave_admin", "op"]


@pytest.mark.parametrize(
    "search, expected",
    [
        (None, ALL),
        ("", ALL),
        ("ALICE", ["alice"]),
        ("jones", ["bob"]),
        ("mixed case", ["bob"]),
        (" ", ["alice", "bob", "carol"]),
        ("  ", []),
        ("%", ["carol"]),
        ("_", ["dave_admin"]),
        ("nothing like it", []),
    ],
)
def test_search_matches_name_real_name_or_comments_literally(searchable, domain, search, expected):
    params = {} if search is None else {"search": search}
    response = searchable.get(users_url(domain.uuid), params)
    assert response.status_code == 200
    assert names(response) == expected


def test_listing_shows_serialized_users_without_passwords(admin_client, domain, make_user, make_group, make_role):
    role = make_role(name="helpdesk")
    user = make_user("zed", real_name="Zed", comments="c", password="s3cret", roles=[role], is_admin=True)
    group = make_group("staff", users=[user])
    listed = admin_client.get(users_url(domain.uuid)).json()
    assert listed[-1] == {
        "id": user.uuid,
        "name": "zed",
        "real_name": "Zed",
        "comments": "c",
        "state": "A",
        "is_admin": True,
        "roles": ["helpdesk"],
        "groups": [group.uuid],
        "last_access": "1970-01-01T00:00:00Z",
    }
    assert all("password" not in entry for entry in listed)


def test_domain_uuid_is_lowered_before_lookup(admin_client, domain, make_domain, make_user):
    make_user("u")
    assert "u" in names(admin_client.get(users_url(domain.uuid.upper())))
    capitals = make_domain(uuid="ABCDEF00-0000-0000-0000-000000000000")
    assert admin_client.get(users_url(capitals.uuid)).status_code == 404
    assert admin_client.get(users_url("no-such-domain")).status_code == 404


def test_paged_listing(make_client, domain, make_user, make_domain):
    operator = make_client(superuser=True, manager=make_domain("Operators"))
    for index in range(5):
        make_user("u%d" % index)
    page = operator.get(users_url(domain.uuid), {"limit": 2, "offset": 1}).json()
    assert page["count"] == 5
    assert [entry["name"] for entry in page["results"]] == ["u1", "u2"]


def test_retrieve_answers_the_serializer_output_and_records_one_read(make_client, make_domain, domain, make_user):
    operator = make_client(P.AUTHENTICATOR_VIEW, manager=make_domain("Operators"), name="op")
    user = make_user("target", real_name="T", is_superuser=True, is_admin=True)
    response = operator.get(users_url(domain.uuid.upper(), user.uuid.upper() + "/"), {"search": "nomatch"})
    assert response.status_code == 200
    assert response.json() == {
        "id": user.uuid,
        "name": "target",
        "real_name": "T",
        "comments": "",
        "state": "A",
        "is_admin": True,
        "roles": [],
        "groups": [],
        "last_access": "1970-01-01T00:00:00Z",
    }
    (event,) = AuditEvent.objects.all()
    assert event.values() == ("Operators", "op", "127.0.0.1", "User", user.uuid, "", "target", READ_ACTION)


def test_operator_reads_its_own_account(make_client, domain):
    operator = make_client(P.AUTHENTICATOR_VIEW, name="me")
    assert operator.get(users_url(domain.uuid, operator.operator.uuid + "/")).json()["name"] == "me"


@pytest.mark.parametrize("user_uuid", ["not-a-uuid", "00000000-0000-0000-0000-000000000000", "%E2%82%AC"])
def test_retrieve_of_unknown_user_is_404_without_event(admin_client, domain, user_uuid):
    assert admin_client.get(users_url(domain.uuid, user_uuid + "/")).status_code == 404
    assert not AuditEvent.objects.exists()


def test_retrieve_never_finds_another_domains_user(admin_client, domain, make_domain, make_user):
    foreign = make_user("u", manager=make_domain())
    assert admin_client.get(users_url(domain.uuid, foreign.uuid + "/")).status_code == 404
    assert not AuditEvent.objects.exists()


def test_get_serializer_always_uses_the_standard_context(rf, domain):
    from rest_framework.request import Request

    view = AuthUserManagers()
    view.request = Request(rf.get("/"))
    view.format_kwarg = None
    view.kwargs = {"auth_uuid": domain.uuid.upper()}
    serializer = view.get_serializer(context={"stray": True})
    assert "stray" not in serializer.context and serializer.context["view"] is view
    assert serializer.authenticator == domain
    view.kwargs = {}
    assert view.get_serializer().authenticator == ""


def test_patch_and_unmapped_methods_are_refused(admin_client, domain, make_user):
    user = make_user("u")
    item = users_url(domain.uuid, user.uuid + "/")
    assert admin_client.patch(item, {"name": "x"}, format="json").status_code == 405
    assert admin_client.delete(item + "pools/").status_code == 405
    assert admin_client.delete(users_url(domain.uuid)).status_code == 405
    assert User.objects.filter(pk=user.pk, name="u").exists()


@pytest.mark.parametrize("size", [10, 500])
def test_listing_query_budget(admin_client, domain, make_role, django_assert_num_queries, size):
    roles = [make_role(), make_role()]
    users = User.objects.bulk_create(User(name="u%04d" % i, manager=domain) for i in range(size))
    User.roles.through.objects.bulk_create(User.roles.through(user=u, role=roles[i % 2]) for i, u in enumerate(users))
    # sign-in, the domain (read once: get_queryset's lookup serves get_serializer too), rows, roles, groups
    with django_assert_num_queries(5):
        listed = admin_client.get(users_url(domain.uuid)).json()
    assert len(listed) == size + 1 and listed[0]["roles"] == [roles[0].name]
    # the same, plus the count of the page
    with django_assert_num_queries(6):
        assert len(admin_client.get(users_url(domain.uuid), {"limit": 5}).json()["results"]) == 5


@pytest.mark.parametrize("roles", [1, 20])
def test_retrieve_query_budget(admin_client, domain, make_user, make_role, django_assert_num_queries, roles):
    user = make_user("u", roles=[make_role() for _ in range(roles)])
    # sign-in, user, domain in get_serializer, roles, groups, audit insert
    with django_assert_num_queries(6):
        assert len(admin_client.get(users_url(domain.uuid, user.uuid + "/")).json()["roles"]) == roles
