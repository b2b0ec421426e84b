"""The API description: every operation carries its documentation text; the token scheme is declared."""

import pytest
from django.conf import settings
from django.core.management import call_command
from drf_spectacular.generators import SchemaGenerator

GROUP_CREATE = (
    "Создание группы домена аутентификации.\n"
    "Для просмотра доступных типов домена аутентификации обратитесь по следующему пути: "
    "/api/webui/authenticatiors/[uuid]/groups/types"
)
GROUP_GUI = "Спецификация полей GUI определенного типа для группы домена аутентификации."
DOMAIN = "/api/webui/authenticatiors/{auth_uuid}"
# Routes open to any signed-in user, even one who must still set up its second factor: they refuse
# nobody with 403.
SIGNED_IN_ONLY = ("/api/auth/logout", "/api/auth/me", "/api/auth/otp", "/api/auth/otp/confirm")

EXPORT = "The records that the listing with the same `search`, filters and `ordering` answers, as CSV, streamed."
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
    ("/users/{uuid}/otp", "get"): "Whether the user signs in with a second factor.",
    ("/users/{uuid}/otp", "delete"): "Remove the user's second factor and end its sessions; only for a user within "
    "the operator's rights.",
    ("/users/{uuid}/sessions", "delete"): "End every session of the user; a non-superuser only of users whose rights "
    "are within its own.",
    ("/users/{uuid}/sessions", "get"): "The user's sessions that have not ended, newest first.",
    ("/users/{uuid}/sessions/{id}", "delete"): "End one session of the user; a non-superuser only of users whose "
    "rights are within its own.",
    ("/users/actions", "get"): "For each user asked for that the domain holds, what the operator may do to it, in "
    "the order asked.",
    ("/groups/export.csv", "get"): EXPORT,
    ("/users/export.csv", "get"): EXPORT,
    # the front end's read route of one domain
    ("", "get"): "One authentication domain, with the number of its users and groups.",
    # superusers' changes of domains, and directory domains
    ("", "put"): "Rename a domain or change its comments (superusers); whether it is internal or a directory "
    "domain stays (a directory's connection changes at `…/directory/`).",
    ("", "delete"): "Delete a domain with its users and groups (superusers); never the operator's own (400).",
    ("/directory", "get"): "A directory domain's connection (never its bind password) and its last sync: when, what it "
    "changed, its errors. An internal domain answers 400.",
    (
        "/directory",
        "put",
    ): "Change a directory domain's connection (superusers); fields left out stay, the bind password "
    "too. It applies from the next sync and sign-in on.",
    (
        "/directory/test",
        "post",
    ): "Test a directory domain's connection (superusers): the stored one, or with the settings of the "
    "body applied, not stored. Answers whether the service bind passed and how many people and groups "
    "the filters match, or the directory's error in plain words.",
    ("/sync", "post"): "Sync a directory domain now (user management): answered once it is done, 200 with what it "
    "created, changed and retired; 409 while another sync of the domain runs; 503 with the "
    "directory's error. It is audited.",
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


def answer_schema(schema, path, method, status):
    return schema["paths"][DOMAIN + path][method]["responses"][status]["content"]["application/json"]["schema"]


def component(schema, reference):
    return schema["components"]["schemas"][reference["$ref"].rsplit("/", 1)[1]]


ENTRY_KEYS = {
    "MemberEntry": {"id", "name", "real_name", "state", "last_access"},
    "AssignedPool": {"id", "name", "thumb", "user_services_count", "state"},
    "ServiceEntry": {"id", "friendly_name", "state", "src_ip", "src_hostname", "in_use", "creation_date", "pool"}
    | {"pool_id"},
    "Log": {"date", "level", "source", "message"},
    "FormField": {"name", "label", "type", "required", "default", "choices", "order", "tooltip"},
    "Kind": {"name", "type", "description", "icon"},
}
# Keys an entry carries only when asked for: a form field's `search`, with `choices=search`.
ASKED_FOR_KEYS = {"FormField": {"search"}}


@pytest.mark.parametrize(
    "path, entry",
    [
        ("/groups/{uuid}/users/", "MemberEntry"),
        ("/groups/{uuid}/pools/", "AssignedPool"),
        ("/groups/gui/", "FormField"),
        ("/groups/gui/{group_type}/", "FormField"),
        ("/groups/types/", "Kind"),
        ("/users/{uuid}/pools/", "AssignedPool"),
        ("/users/{uuid}/services/", "ServiceEntry"),
        ("/users/{uuid}/logs/", "Log"),
        ("/users/gui/", "FormField"),
        ("/users/types/", "Kind"),
    ],
)
def test_sub_routes_answer_arrays_of_their_entries(schema, path, entry):
    answer = answer_schema(schema, path, "get", "200")
    assert answer["type"] == "array" and answer["items"] == {"$ref": "#/components/schemas/" + entry}
    described = component(schema, answer["items"])
    assert set(described["properties"]) == ENTRY_KEYS[entry] | ASKED_FOR_KEYS.get(entry, set())
    assert set(described["required"]) == ENTRY_KEYS[entry], "an answer always carries every other key"


def test_member_and_pool_entries_give_their_types(schema):
    members = schema["components"]["schemas"]["MemberEntry"]["properties"]
    pools = schema["components"]["schemas"]["AssignedPool"]["properties"]
    assert members["last_access"]["type"] == "integer" and members["id"]["type"] == "string"
    assert pools["user_services_count"]["type"] == "integer" and pools["thumb"]["type"] == "string"


@pytest.mark.parametrize("kind, page", [("groups", "GroupPage"), ("users", "UserPage")])
def test_listings_answer_an_array_or_a_page(schema, kind, page):
    record = {"$ref": "#/components/schemas/" + ("AuthGroup" if kind == "groups" else "AuthUser")}
    answer = answer_schema(schema, "/%s/" % kind, "get", "200")
    assert answer["oneOf"] == [{"type": "array", "items": record}, {"$ref": "#/components/schemas/" + page}]
    described = schema["components"]["schemas"][page]
    assert set(described["required"]) == {"count", "next", "previous", "results"}
    assert described["properties"]["results"]["items"] == record
    parameters = {p["name"]: p["schema"] for p in schema["paths"][DOMAIN + "/%s/" % kind]["get"]["parameters"]}
    assert parameters["search"]["type"] == "string"
    assert parameters["limit"] == {"type": "integer", "minimum": 1}
    assert parameters["offset"] == {"type": "integer", "minimum": 0}


@pytest.mark.parametrize("kind", ["groups", "users"])
def test_deletion_answers_the_string_deleted(schema, kind):
    answers = schema["paths"][DOMAIN + "/%s/{uuid}/" % kind]["delete"]["responses"]
    assert "204" not in answers
    assert answer_schema(schema, "/%s/{uuid}/" % kind, "delete", "200") == {"type": "string", "enum": ["deleted"]}


# Routes open to any signed-in user, which refuse no one with 403.


def test_every_operation_describes_its_refusals(schema):
    for path, method, operation in operations(schema):
        answers = operation["responses"]
        assert "503" in answers, (path, method)
        if operation.get("security") and path not in SIGNED_IN_ONLY:
            assert {"401", "403"} <= set(answers), (path, method)
        if "401" in answers:
            assert "WWW-Authenticate" in answers["401"]["headers"]
        if path.startswith(DOMAIN):
            assert "400" in answers, (path, method)
            assert ("404" in answers) == (not path.endswith(("/types", "/logs"))), (path, method)
        if "requestBody" in operation:
            assert {"400", "413", "415"} <= set(answers), (path, method)
    login = schema["paths"]["/api/auth/login/"]["post"]["responses"]
    assert {"400", "401", "429"} <= set(login) and "Retry-After" in login["429"]["headers"]
    refusal = answer_schema(schema, "/users/{uuid}/", "delete", "403")
    assert refusal == {"anyOf": [{"$ref": "#/components/schemas/Detail"}, {"$ref": "#/components/schemas/Message"}]}
    invalid = [body["$ref"].rsplit("/", 1)[1] for body in answer_schema(schema, "/groups/", "post", "400")["anyOf"]]
    assert invalid == ["FieldErrors", "Detail", "Message"]


@pytest.mark.parametrize("body", ["AuthGroupRequest", "AuthUserRequest"])
def test_request_bodies_state_their_bounds(schema, body):
    name = schema["components"]["schemas"][body]["properties"]["name"]
    assert name["minLength"] == 1 and name["maxLength"] == 128
    assert name["pattern"] == r"^[^\x00]*[^\s\x00][^\x00]*$", "a name of blanks only is refused"
    comments = schema["components"]["schemas"][body]["properties"]["comments"]
    assert comments["pattern"] == r"^[^\x00]*$" and "minLength" not in comments
    members = schema["components"]["schemas"][body]["properties"]["groups"]
    assert members["maxItems"] == settings.BROKER_MAX_LIST_LENGTH and members["items"]["pattern"] == r"^[^\x00]*$"


def test_descriptions_speak_to_clients(schema):
    components = schema["components"]["schemas"].values()
    texts = [c.get("description", "") for c in components]
    texts += [p.get("description", "") for c in components for p in c.get("properties", {}).values()]
    for text in texts:
        assert not any(word in text.lower() for word in ("serializer", "the view", "hands it", "`authenticator`")), text
    summaries = [operation.get("summary") for _, _, operation in operations(schema)]
    assert all(summary and summary.isascii() for summary in summaries), "every operation has an English summary"


def test_query_texts_are_described_as_the_server_reads_them(schema):
    parameters = {p["name"]: p["schema"] for p in schema["paths"]["/api/webui/audit/"]["get"]["parameters"]}
    assert parameters["operator"] == {"type": "string", "minLength": 1, "maxLength": 128, "pattern": r"^[^\x00]*$"}
    assert parameters["limit"] == {"type": "integer", "minimum": 1}
    for path, _, operation in operations(schema):
        for parameter in operation.get("parameters", []):
            # (`ordering` is a closed list of column names, which holds no NUL)
            if parameter["schema"].get("type") == "string" and "enum" not in parameter["schema"]:
                if parameter["name"] != "ordering":
                    assert r"\x00" in parameter["schema"].get("pattern", r"\x00"), (path, parameter["name"])
