"""The API description: every operation carries its documentation text; the token scheme is declared."""

import pytest
from django.core.management import call_command
from drf_spectacular.generators import SchemaGenerator

GROUP_CREATE = (
    "Создание группы домена аутентификации.\n"
    "Для просмотра доступных типов домена аутентификации обратитесь по следующему пути: "
    "/api/webui/authenticatiors/[uuid]/groups/types"
)
GROUP_GUI = "Спецификация полей GUI определенного типа для группы домена аутентификации."
DOMAIN = "/api/webui/authenticatiors/{auth_uuid}"

EXPECTED = {
    ("/groups", "get"): "Список всех доступных групп домена аутентификации.",
    ("/groups", "post"): GROUP_CREATE,
    ("/groups/types", "get"): "Получение списка доступных типов групп домена аутентификации.",
    ("/groups/gui", "get"): GROUP_GUI,
    ("/groups/gui/{group_type}", "get"): GROUP_GUI,
    ("/groups/{uuid}", "get"): "Получить информацию о группе домена аутентификации.",
    ("/groups/{uuid}", "put"): "Обновить группу домена аутентификации.",
    ("/groups/{uuid}", "delete"): "Удалить группу домена аутентификации.",
    ("/groups/{uuid}/users", "get"): "Получение списка пользователей группы.",
    ("/groups/{uuid}/pools", "get"): "Получение списка рабочих мест группы.",
    ("/users", "get"): "Получение списка пользователей домена аутентификации",
    ("/users", "post"): "Добавление пользователя в домен аутентификации.",
    ("/users/types", "get"): "Получение списка доступных типов пользователй домена аутентификации.",
    ("/users/gui", "get"): "Генерация описания для графического интерфейса",
    ("/users/{uuid}", "get"): "Получить информацию о пользователее домена аутентификации.",
    ("/users/{uuid}", "put"): "Обновить пользователя домена аутентификации.",
    ("/users/{uuid}", "delete"): "Удалить пользователя домена аутентификации.",
    ("/users/{uuid}/pools", "get"): "Получение списка рабочих мест пользователя.",
    ("/users/{uuid}/services", "get"): "Получение списка ассоциированных машин для пользователя.",
    ("/users/{uuid}/logs", "get"): "Получение журнала.",
    # the front end's read route of one domain
    ("", "get"): "One authentication domain, with the number of its users and groups.",
}


@pytest.fixture(scope="module")
def schema():
    return SchemaGenerator().get_schema(request=None, public=True)


def operations(schema):
    for path, methods in schema["paths"].items():
        for method, operation in methods.items():
            yield path.rstrip("/"), method, operation


def test_every_domain_operation_has_its_text(schema):
    found = {
        (path[len(DOMAIN) :], method): operation.get("description")
        for path, method, operation in operations(schema)
        if path.startswith(DOMAIN)
    }
    assert found == EXPECTED


def test_dashboard_description(schema):
    assert schema["paths"]["/api/webui/dashboard/"]["get"]["description"] == "View to list dashboard data."


def test_token_scheme_lets_swagger_authorize(schema):
    assert schema["components"]["securitySchemes"]["tokenAuth"] == {
        "type": "apiKey",
        "in": "header",
        "name": "Authorization",
        "description": 'The token from /api/auth/login, prefixed: "Token <key>"',
    }
    secured = [op for path, _, op in operations(schema) if path.startswith(DOMAIN)]
    assert secured and all({"tokenAuth": []} in op["security"] for op in secured)


def test_schema_and_docs_are_served_without_a_cdn(client, db):
    assert client.get("/api/schema/").status_code == 200
    page = client.get("/api/docs/").content.decode()
    assert "swagger-ui" in page and "cdn" not in page.lower() and "//unpkg" not in page
    bundle = next(line.split('src="')[1].split('"')[0] for line in page.splitlines() if "swagger-ui-bundle" in line)
    assert bundle.startswith("/static/")
    assert client.get(bundle).status_code == 200


def test_description_is_generated_without_warnings(db, tmp_path):
    # --fail-on-warn fails on anything the generator had to guess, such as an undescribed answer or
    # two operations under one id.
    call_command("spectacular", "--fail-on-warn", "--file", str(tmp_path / "schema.yml"))


def test_dashboard_answer_is_described(schema):
    answer = schema["paths"]["/api/webui/dashboard/"]["get"]["responses"]["200"]
    reference = answer["content"]["application/json"]["schema"]["$ref"]
    described = schema["components"]["schemas"][reference.rsplit("/", 1)[1]]
    assert set(described["properties"]) == {"aggregate_card", "charts", "utilization_bar"}
