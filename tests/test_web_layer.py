"""The broker core and the web layer that the view modules stand on."""

from types import SimpleNamespace

import pytest
from django.test import RequestFactory, override_settings
from django.urls import reverse
from rest_framework.exceptions import PermissionDenied
from rest_framework.test import APIClient

from orbalt.api.decorators import has_role_permission
from orbalt.middleware import ClientAddressMiddleware
from orbalt.models import AuditEvent, UserPermission
from orbalt.rest import handlers
from orbalt.rest.helpers import GroupUI, MetaGroupUI, UsersUI, remove_field
from tolvan.core.Environment import Environment
from tolvan.core.ui.images import DEFAULT_THUMB_BASE64
from tolvan.core.util import log
from tolvan.core.util.model import processUuid
from tolvan.core.util.State import State
from tolvan.models import DeployedService, Group, Provider
from tolvan.REST import ResponseError

P = UserPermission
UUID = "0f8fad5b-d9cb-469f-a165-70867728950e"


@pytest.mark.parametrize(
    "text, expected",
    [
        (UUID, UUID),
        (UUID.upper(), UUID),
        ("{%s}" % UUID, UUID),
        ("  %s " % UUID, UUID),
        (UUID.replace("-", ""), UUID),
        (UUID.replace("-", "").upper(), UUID),
        ("Not-A-Uuid", "not-a-uuid"),
        ("", ""),
    ],
)
def test_process_uuid(text, expected):
    assert processUuid(text) == expected


def test_default_thumbnail_is_a_png():
    import base64

    assert base64.b64decode(DEFAULT_THUMB_BASE64).startswith(b"\x89PNG\r\n\x1a\n")


def test_has_perm_over_roles(make_user, make_role):
    viewer = make_user(roles=[make_role(P.AUTHENTICATOR_VIEW), make_role(P.PROVIDER_VIEW)])
    assert viewer.has_perm(P.AUTHENTICATOR_VIEW) and viewer.has_perm(P.PROVIDER_VIEW)
    assert not viewer.has_perm(P.USER_ROLES_MANAGE)
    assert make_user(is_superuser=True).has_perm(P.USER_ROLES_MANAGE)
    assert not make_user(is_superuser=True, state=State.BLOCKED).has_perm(P.USER_ROLES_MANAGE)


def test_restraint_and_maintenance(make_pool, settings):
    settings.BROKER_RESTRAINT_ERRORS = 3
    restrained = make_pool(services=[State.ERROR] * 3)
    healthy = make_pool(services=[State.ERROR] * 2 + [State.USABLE] * 5)
    assert restrained.isRestrained() and not healthy.isRestrained()
    assert DeployedService.getRestraineds() == [restrained]
    assert Provider(maintenance_mode=True).isInMaintenance() and not Provider().isInMaintenance()


def test_pool_image_costs_no_query(make_pool, make_image, django_assert_num_queries):
    make_pool(image=make_image("abc"))
    with django_assert_num_queries(1):
        assert [pool.image.thumb64 for pool in DeployedService.objects.all()] == ["abc"]


def test_logs_of_a_record_oldest_first(make_user):
    user, other = make_user(), make_user()
    log.doLog(user, log.INFO, "first")
    log.doLog(other, log.INFO, "not mine")
    log.doLog(user, log.ERROR, "second")
    assert [entry.message for entry in log.getLogs(user)] == ["first", "second"]


def test_group_data_type(domain):
    assert Group(manager=domain).get_data_type() == Group.DATA_TYPE_GROUP == "group"
    assert Group(manager=domain, is_meta=True).get_data_type() == "meta"


def test_forms(domain, make_group, make_role):
    make_group("b-group")
    make_role(name="Viewer")
    env = Environment.getTempEnv()
    assert env.temporary
    assert [f["name"] for f in GroupUI.guiDescription(GroupUI(env, domain))] == ["name", "comments"]
    meta = MetaGroupUI.guiDescription(MetaGroupUI(env, domain))
    assert [f["name"] for f in meta] == ["name", "comments", "groups", "meta_if_any"]
    assert [choice["text"] for choice in meta[2]["choices"]] == ["b-group"]
    users = UsersUI.guiDescription(UsersUI(env, domain))
    assert [f["name"] for f in users] == [
        "name",
        "real_name",
        "comments",
        "state",
        "password",
        "is_admin",
        "roles",
        "groups",
    ]
    assert all(set(f) == {"name", "label", "type", "required", "default", "choices", "order", "tooltip"} for f in users)
    without = remove_field(users, "is_admin")
    assert "is_admin" not in [f["name"] for f in without] and len(without) == len(users) - 1
    assert remove_field(users, "no such field") == users


def test_set_crud_event_stores_the_eight_values(db):
    event = handlers.set_crud_event("D", "op", "10.0.0.1", "Group", "id-1", "meta", "g", handlers.DELETE_ACTION)
    assert AuditEvent.objects.get().values() == ("D", "op", "10.0.0.1", "Group", "id-1", "meta", "g", "delete")
    assert event.pk is not None
    actions = {handlers.CREATE_ACTION, handlers.READ_ACTION, handlers.UPDATE_ACTION, handlers.DELETE_ACTION}
    assert len(actions) == 4


@pytest.mark.parametrize(
    "trusted, peer, forwarded, expected",
    [
        ([], "10.0.0.5", "1.2.3.4", "10.0.0.5"),
        (["10.0.0.5"], "10.0.0.5", "1.2.3.4", "1.2.3.4"),
        (["10.0.0.5"], "10.0.0.6", "1.2.3.4", "10.0.0.6"),
        (["10.0.0.0/8"], "10.0.0.5", "6.6.6.6, 1.2.3.4, 10.1.1.1", "1.2.3.4"),
        (["10.0.0.5"], "10.0.0.5", "", "10.0.0.5"),
        (["10.0.0.5"], "10.0.0.5", "garbage", "garbage"),
    ],
)
def test_client_address_believes_forwarding_only_from_trusted_proxies(trusted, peer, forwarded, expected):
    request = RequestFactory().get("/", REMOTE_ADDR=peer, HTTP_X_FORWARDED_FOR=forwarded)
    with override_settings(BROKER_TRUSTED_PROXIES=trusted):
        ClientAddressMiddleware(lambda r: None)(request)
    assert request.ip == expected


def test_guard_keeps_name_and_text_and_refuses_before_running(make_client, domain):
    ran = []

    def operation(view, request):
        """Text."""
        ran.append(request)

    guarded = has_role_permission(P.PROVIDER_VIEW)(operation)
    assert guarded.__name__ == "operation" and guarded.__doc__ == "Text."
    refused = make_client(P.AUTHENTICATOR_VIEW).operator
    allowed = make_client(P.PROVIDER_VIEW).operator
    with pytest.raises(PermissionDenied):
        guarded(None, SimpleNamespace(user=refused))
    assert ran == []
    guarded(None, SimpleNamespace(user=allowed))
    assert len(ran) == 1


def test_response_error_is_a_bare_string():
    from rest_framework.views import APIView

    from orbalt.exceptions import api_exception_handler

    response = api_exception_handler(ResponseError("it broke"), {"view": APIView()})
    assert response.status_code == 400 and response.data == "it broke"


def test_russian_catalog_follows_accept_language(db):
    body = {"domain": "x", "username": "y", "password": "z"}
    english = APIClient().post("/api/auth/login", body, format="json")
    russian = APIClient().post("/api/auth/login", body, format="json", HTTP_ACCEPT_LANGUAGE="ru")
    assert english.json()["detail"] == "Invalid domain, user name or password."
    assert russian.json()["detail"] == "Неверный домен, имя пользователя или пароль."
    for language, text in [("ru", "Нулевые символы не допускаются."), ("en", "Null characters are not allowed.")]:
        nul = APIClient().get("/api/webui/x/?q=%00", HTTP_ACCEPT_LANGUAGE=language)
        assert nul.status_code == 400 and nul.json() == text


def test_front_end_routes_resolve(client):
    for name, path in [
        ("admin2:workplaces", "/admin2/workplaces/"),
        ("admin2:providers", "/admin2/providers/"),
        ("admin2:auth_domains", "/admin2/auth-domains/"),
    ]:
        assert reverse(name) == path
        assert client.get(path).status_code == 200
