"""TypeScript types generated from the published description type-check against real answers.

The types come from openapi-typescript, the generator the administration front end uses, so this
checks what the front end compiles against. The test calls every operation of a real server
(live_server), answers of success and of refusal alike, writes each answer as a literal typed with
the generated type of its operation and status, and has tsc check them. A literal carrying a key
the description lacks, lacking a key it requires, of another type, or answered with a status the
description does not give, fails the check.
"""

import json
import os
import shutil
import subprocess
from pathlib import Path

import pyotp
import pytest
import requests
from directory_server import READER_DN, READER_PASSWORD
from django.core.cache import cache

from orbalt.models import AuthToken, UserPermission
from tolvan.core.util import log
from tolvan.core.util.State import State
from tolvan.models import UserService

TOOLS = Path(__file__).parent / "schema_types"
DOMAIN = "/api/webui/authenticatiors/{auth_uuid}"

CHECK = """import type { paths } from "./api";

type Body<R, S> = S extends keyof R ? (R[S] extends { content: { "application/json": infer B } } ? B : never) : never;
type Answer<P extends keyof paths, M extends keyof paths[P], S extends number> = paths[P][M] extends {
  responses: infer R;
}
  ? Body<R, S>
  : never;
"""


def node_tools():
    """The pinned generator and compiler, installed from the lock file on first use."""
    npm = shutil.which("npm")
    if npm is None:
        if os.environ.get("CI"):
            pytest.fail("npm is needed for the typed client test in CI")
        pytest.skip("no npm on PATH")
    if not (TOOLS / "node_modules" / ".bin" / "tsc").exists():
        subprocess.run([npm, "ci", "--no-audit", "--no-fund"], cwd=TOOLS, check=True, capture_output=True, timeout=600)
    return TOOLS / "node_modules" / ".bin"


class Api:
    """Calls the live server and keeps each answer with its operation."""

    def __init__(self, url, token):
        self.url, self.answers = url, []
        self.session = requests.Session()
        self.session.headers["Authorization"] = "Token " + token

    def call(self, method, template, status, values=None, session=None, **kwargs):
        answer = (session or self.session).request(method, self.url + template.format(**(values or {})), **kwargs)
        assert answer.status_code == status, (method, template, answer.status_code, answer.text[:300])
        body = answer.json() if answer.content else None
        if body is not None:
            self.answers.append((template, method.lower(), status, body))
        return body


@pytest.fixture
def world(make_domain, make_user, make_group, make_role, make_pool, make_image):
    domain = make_domain("Head office")
    viewer = make_role(UserPermission.AUTHENTICATOR_VIEW, name="Viewer")
    users = [make_user(manager=domain, real_name="Vera Smirnova", roles=[viewer]) for _ in range(2)]
    pools = [make_pool(image=make_image()), make_pool()]
    UserService.objects.create(deployed_service=pools[0], user=users[0], state=State.USABLE, src_ip="10.0.0.7")
    log.doLog(users[0], log.INFO, "Signed in")
    plain = make_group(manager=domain, users=users, pools=pools)
    meta = make_group(manager=domain, is_meta=True, members=[plain])
    operators = make_domain("Operators")
    admin = make_user(name="admin", manager=operators, is_admin=True, is_superuser=True, password="pw-admin-1")
    viewer_operator = make_user(name="viewer", manager=operators, is_admin=True, roles=[viewer], password="pw-viewer-1")
    return {"domain": domain, "users": users, "plain": plain, "meta": meta, "admin": admin, "viewer": viewer_operator}


def call_every_operation(api, world, viewer):
    domain = {"auth_uuid": world["domain"].uuid}
    group = {**domain, "uuid": world["plain"].uuid}
    user = {**domain, "uuid": world["users"][0].uuid}
    missing = {**domain, "uuid": "0" * 32}
    call = api.call
    call("GET", DOMAIN + "/groups/", 200, domain)
    call("GET", DOMAIN + "/groups/", 200, domain, params={"limit": 1, "search": "o"})
    call("GET", DOMAIN + "/groups/", 400, domain, params={"limit": 0})
    call("GET", DOMAIN + "/groups/", 400, domain, params={"search": "\x00"})
    call("GET", DOMAIN + "/groups/", 404, {"auth_uuid": "nowhere"})
    created = call("POST", DOMAIN + "/groups/", 201, domain, json={"name": "New", "type": "meta", "groups": []})
    call("POST", DOMAIN + "/groups/", 400, domain, json={"type": "plain"})
    call("POST", DOMAIN + "/groups/", 400, domain, data="{", headers={"Content-Type": "application/json"})
    call("GET", DOMAIN + "/groups/types/", 200, domain)
    call("GET", DOMAIN + "/groups/gui/", 200, domain)
    call("GET", DOMAIN + "/groups/gui/{group_type}/", 200, {**domain, "group_type": "group"})
    searched = {"choices": "search", "record": world["meta"].uuid}
    call("GET", DOMAIN + "/groups/gui/{group_type}/", 200, {**domain, "group_type": "meta"}, params=searched)
    call("GET", DOMAIN + "/groups/gui/", 400, domain, params={"choices": "some"})
    call("GET", DOMAIN + "/groups/{uuid}/", 200, {**domain, "uuid": world["meta"].uuid})
    call("GET", DOMAIN + "/groups/{uuid}/", 404, missing)
    call("PUT", DOMAIN + "/groups/{uuid}/", 200, group, json={"name": "Renamed", "type": "group"})
    call("PUT", DOMAIN + "/groups/{uuid}/", 400, group, json={"type": "group"})
    call("GET", DOMAIN + "/groups/{uuid}/users/", 200, group)
    call("GET", DOMAIN + "/groups/{uuid}/pools/", 200, group)
    call("DELETE", DOMAIN + "/groups/{uuid}/", 200, {**domain, "uuid": created["id"]})
    call("GET", DOMAIN + "/users/", 200, domain)
    call("GET", DOMAIN + "/users/", 200, domain, params={"offset": 1})
    call("GET", DOMAIN + "/users/", 200, domain, params={"state": "A", "is_admin": "false", "second_factor": "false"})
    call("GET", DOMAIN + "/users/", 400, domain, params={"state": "Z"})
    call("GET", DOMAIN + "/groups/", 200, domain, params={"type": "meta"})
    call("GET", DOMAIN + "/groups/export.csv/", 400, domain, params={"type": "x"})  # its 200 is CSV
    call("GET", DOMAIN + "/users/export.csv/", 400, domain, params={"state": "x"})
    call("GET", DOMAIN + "/users/actions/", 200, domain, params={"id": [world["users"][0].uuid, "nobody"]})
    AuthToken.issue(world["users"][0], "10.0.0.9")
    (session,) = call("GET", DOMAIN + "/users/{uuid}/sessions/", 200, user)
    call("DELETE", DOMAIN + "/users/{uuid}/sessions/{id}/", 204, {**user, "id": session["id"]})
    call("DELETE", DOMAIN + "/users/{uuid}/sessions/{id}/", 404, {**user, "id": session["id"]})
    new = {"name": "new", "roles": ["Viewer"], "is_admin": True}
    new_user = call("POST", DOMAIN + "/users/", 201, domain, json=new)
    call("POST", DOMAIN + "/users/", 400, domain, json={"name": "", "state": "?"})
    call("GET", DOMAIN + "/users/types/", 200, domain)
    call("GET", DOMAIN + "/users/gui/", 200, domain)
    call("GET", DOMAIN + "/users/gui/", 200, domain, params={"choices": "search", "record": world["users"][0].uuid})
    call("GET", DOMAIN + "/users/gui/", 404, domain, params={"choices": "search", "record": "nobody"})
    call("GET", DOMAIN + "/users/{uuid}/", 200, user)
    call("PUT", DOMAIN + "/users/{uuid}/", 200, user, json={"name": "renamed", "real_name": "R", "groups": []})
    call("PUT", DOMAIN + "/users/{uuid}/", 400, user, json={"name": "renamed", "is_admin": "yes"})
    call("GET", DOMAIN + "/users/{uuid}/pools/", 200, user)
    call("GET", DOMAIN + "/users/{uuid}/services/", 200, user)
    call("GET", DOMAIN + "/users/{uuid}/logs/", 200, user)
    call("GET", DOMAIN + "/users/{uuid}/logs/", 400, missing)
    call("DELETE", DOMAIN + "/users/{uuid}/", 200, {**domain, "uuid": new_user["id"]})
    own_account = {"auth_uuid": world["admin"].manager.uuid, "uuid": world["admin"].uuid}
    call("DELETE", DOMAIN + "/users/{uuid}/", 403, own_account)
    call("GET", "/api/webui/dashboard/", 200)
    call("GET", "/api/auth/me/", 200)
    call("GET", "/api/webui/authenticatiors/", 200, params={"search": "head", "limit": 5})
    call("GET", "/api/webui/authenticatiors/", 400, params={"limit": "x"})
    call("GET", "/api/webui/authenticatiors/{auth_uuid}/", 200, domain)
    call("GET", "/api/webui/authenticatiors/{auth_uuid}/", 404, {"auth_uuid": "nowhere"})
    call("GET", "/api/webui/pools/", 200)
    call("GET", "/api/webui/providers/", 200)
    call("GET", "/api/webui/audit/", 200, params={"action": "read", "limit": 2})
    call("GET", "/api/webui/audit/", 400, params={"colour": "red"})
    role = call("POST", "/api/webui/roles/", 201, json={"name": "Desk", "permissions": ["authenticator_view"]})
    call("POST", "/api/webui/roles/", 400, json={"name": "Desk", "permissions": ["launch_rockets"]})
    call("GET", "/api/webui/roles/", 200, params={"search": "desk"})
    one_role = {"id": role["id"]}
    call("GET", "/api/webui/roles/{id}/", 200, one_role)
    call("GET", "/api/webui/roles/{id}/", 404, {"id": 0})
    call("PUT", "/api/webui/roles/{id}/", 200, one_role, json={"name": "Help desk", "permissions": []})
    call("PUT", "/api/webui/roles/{id}/", 400, one_role, json={"name": ""})
    call("GET", "/api/webui/roles/permissions/", 200)
    call("GET", "/api/webui/roles/actions/", 200, params={"id": [role["id"], 0]})
    call("GET", "/api/webui/roles/{id}/users/", 200, {"id": world["users"][0].roles.get().pk})
    call("GET", "/api/webui/roles/{id}/users/", 404, {"id": 0})
    call("DELETE", "/api/webui/roles/{id}/", 204, one_role)
    call("DELETE", "/api/webui/roles/{id}/", 404, one_role)
    call("GET", "/api/auth/sessions/", 200)
    call("DELETE", "/api/auth/sessions/{id}/", 404, {"id": 0})
    call("DELETE", "/api/auth/sessions/", 204)
    call("DELETE", DOMAIN + "/users/{uuid}/sessions/", 204, user)
    call("DELETE", DOMAIN + "/users/{uuid}/sessions/", 404, missing)
    call("GET", "/api/webui/audit/export.csv", 400, params={"colour": "red"})  # its 200 is CSV, no JSON
    # Refusals: another operator's rights, no token, too large a body, too many sign-ins.
    viewer.call("GET", DOMAIN + "/groups/{uuid}/", 403, group)
    viewer.call("POST", DOMAIN + "/users/", 403, domain, json={"name": "x"})
    viewer.call("GET", "/api/webui/audit/", 403)
    viewer.call("GET", "/api/webui/pools/", 403)
    viewer.call("POST", "/api/webui/roles/", 403, json={"name": "x"})
    viewer.call("DELETE", DOMAIN + "/users/{uuid}/sessions/", 403, user)
    # Two-factor sign-in, by the viewer; its removal by the superuser then ends the viewer's sessions.
    enrolment = call("POST", "/api/auth/otp/", 200, session=viewer.session)
    call("POST", "/api/auth/otp/confirm/", 400, json={"code": "12345"}, session=viewer.session)
    first_code = {"code": pyotp.TOTP(enrolment["secret"]).now()}
    call("POST", "/api/auth/otp/confirm/", 200, json=first_code, session=viewer.session)
    call("DELETE", "/api/auth/otp/", 400, json={"code": "12345"}, session=viewer.session)
    viewer_sign_in = {"domain": "Operators", "username": "viewer", "password": "pw-viewer-1"}
    call("POST", "/api/auth/login/", 401, json=viewer_sign_in, session=requests.Session())
    viewer_account = {"auth_uuid": world["viewer"].manager.uuid, "uuid": world["viewer"].uuid}
    call("DELETE", DOMAIN + "/users/{uuid}/otp/", 403, viewer_account, session=viewer.session)
    call("GET", DOMAIN + "/users/{uuid}/otp/", 200, viewer_account)
    call("DELETE", DOMAIN + "/users/{uuid}/otp/", 204, viewer_account)
    anonymous = requests.Session()
    call("GET", DOMAIN + "/users/", 401, domain, session=anonymous)
    call("GET", "/api/webui/dashboard/", 401, session=anonymous)
    call("DELETE", "/api/auth/sessions/", 401, session=anonymous)
    call("GET", "/api/health/", 200, session=anonymous)
    json_type = {"Content-Type": "application/json"}
    call("POST", DOMAIN + "/users/", 413, domain, data=b"[" + b"0," * 1_500_000 + b"0]", headers=json_type)
    call("POST", DOMAIN + "/users/", 415, domain, data="name=x", headers={"Content-Type": "text/plain"})
    sign_in = {"domain": "Operators", "username": "admin", "password": "pw-admin-1"}
    call("POST", "/api/auth/login/", 200, json=sign_in, session=anonymous)
    call("POST", "/api/auth/login/", 400, json={"domain": "Operators"}, session=anonymous)
    for _ in range(20):
        answer = anonymous.post(api.url + "/api/auth/login/", json={**sign_in, "password": "wrong"})
        if answer.status_code == 429:
            break
        assert answer.status_code == 401
        api.answers.append(("/api/auth/login/", "post", 401, answer.json()))
    assert answer.status_code == 429 and answer.headers["Retry-After"].isdigit()
    api.answers.append(("/api/auth/login/", "post", 429, answer.json()))


def call_directory_operations(api, tree, internal):
    """The domains' own operations, a directory domain's over a real slapd."""
    call = api.call
    tree.add_person("anna", "Anna")
    tree.add_group("sales", ["anna"])
    connection = {
        "uri": tree.server.uri,
        "bind_dn": READER_DN,
        "bind_password": READER_PASSWORD,
        "user_base": tree.people,
        "group_base": tree.groups,
    }
    corp = call("POST", "/api/webui/authenticatiors/", 201, json={"name": "Corp", "directory": connection})
    call("POST", "/api/webui/authenticatiors/", 400, json={"name": "Corp", "directory": {"uri": "x"}})
    one = {"auth_uuid": corp["id"]}
    call("PUT", "/api/webui/authenticatiors/{auth_uuid}/", 200, one, json={"name": "Corporate", "comments": "AD"})
    call("PUT", "/api/webui/authenticatiors/{auth_uuid}/", 400, one, json={"name": ""})
    call("GET", DOMAIN + "/directory/", 200, one)
    call("GET", DOMAIN + "/directory/", 400, {"auth_uuid": internal.uuid})
    call("PUT", DOMAIN + "/directory/", 200, one, json={"nested_groups": True})
    call("PUT", DOMAIN + "/directory/", 400, one, json={"uri": "http://x"})
    call("POST", DOMAIN + "/directory/test/", 200, one, json={})
    call("POST", DOMAIN + "/directory/test/", 200, one, json={"bind_password": "wrong"})
    call("POST", DOMAIN + "/directory/test/", 400, {"auth_uuid": internal.uuid}, json={})
    call("POST", DOMAIN + "/sync/", 200, one)
    call("POST", DOMAIN + "/sync/", 400, {"auth_uuid": internal.uuid})
    call("DELETE", "/api/webui/authenticatiors/{auth_uuid}/", 404, {"auth_uuid": "nowhere"})
    call("DELETE", "/api/webui/authenticatiors/{auth_uuid}/", 204, one)


def typed_answers(answers):
    lines = [CHECK]
    for number, (path, method, status, body) in enumerate(answers):
        literal = json.dumps(body, ensure_ascii=False)
        lines.append('export const a%d: Answer<"%s", "%s", %d> = %s;' % (number, path, method, status, literal))
    return "\n".join(lines) + "\n"


def tsc(tools, folder, *files):
    command = [str(tools / "tsc"), "--noEmit", "--strict", "--target", "es2020", "--module", "es2020"]
    command += ["--moduleResolution", "node", *files]
    return subprocess.run(command, cwd=folder, capture_output=True, text=True, timeout=300)


@pytest.fixture
def fresh_cache():
    cache.clear()  # the sign-in limits count in the cache
    yield
    cache.clear()


@pytest.mark.django_db(transaction=True)
def test_generated_types_fit_real_answers(live_server, world, fresh_cache, tmp_path, settings, ldap_tree):
    settings.BROKER_OTP_KEY = "the second factor's key"
    tools = node_tools()
    (tmp_path / "schema.json").write_text(requests.get(live_server.url + "/api/schema/?format=json").text)
    generate = [str(tools / "openapi-typescript"), "schema.json", "--output", "api.d.ts"]
    subprocess.run(generate, cwd=tmp_path, check=True, capture_output=True, timeout=300)

    api = Api(live_server.url, AuthToken.issue(world["admin"]))
    call_every_operation(api, world, Api(live_server.url, AuthToken.issue(world["viewer"])))
    call_directory_operations(api, ldap_tree, world["domain"])
    operations = {(path, method) for path, method, _, _ in api.answers}
    schema = json.loads((tmp_path / "schema.json").read_text())
    described = {(path, method) for path, methods in schema["paths"].items() for method in methods}
    assert described - operations == {("/api/auth/logout/", "post")}, "every operation that answers a body is called"

    (tmp_path / "answers.ts").write_text(typed_answers(api.answers))
    checked = tsc(tools, tmp_path, "answers.ts")
    assert checked.returncode == 0, checked.stdout + checked.stderr

    # The check is not blind: an undescribed key in one group of a listing fails it.
    path, method, status, body = next(answer for answer in api.answers if answer[0] == DOMAIN + "/groups/")
    (tmp_path / "wrong.ts").write_text(typed_answers([(path, method, status, [{**body[0], "colour": "red"}])]))
    wrong = tsc(tools, tmp_path, "wrong.ts")
    assert wrong.returncode != 0 and "colour" in wrong.stdout
