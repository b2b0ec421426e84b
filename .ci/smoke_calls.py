"""Signs in to a running server and calls the group listing, one user, the dashboard and the docs;
then reads back from /metrics that every call was counted, whichever worker answered it."""

import json
import os
import sys
import time
import urllib.error
import urllib.request

import django
from prometheus_client.parser import text_string_to_metric_families

os.environ.setdefault("DJANGO_SETTINGS_MODULE", "broker.settings")

django.setup()
from tolvan.models import Authenticator  # noqa: E402

BASE = sys.argv[1]


def call(path, token=None, body=None):
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Token " + token
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(BASE + path, data=data, headers=headers)
    with urllib.request.urlopen(request, timeout=10) as answer:
        payload = answer.read()
        kind = answer.headers.get("Content-Type", "")
        return json.loads(payload) if kind.startswith("application/json") else payload.decode()


def wait_until_up():
    for _ in range(100):
        try:
            return call("/api/schema/")
        except (urllib.error.URLError, ConnectionError):
            time.sleep(0.2)
    raise SystemExit("the server did not come up")


wait_until_up()
assert call("/api/health/") == {"status": "ok"}
token = call(
    "/api/auth/login",
    body={
        "domain": "Operators",
        "username": "admin",
        "password": os.environ["BROKER_DEMO_ADMIN_PASSWORD"],
    },
)["token"]
domain = Authenticator.objects.get(name="Head office")
groups = call("/api/webui/authenticatiors/%s/groups/" % domain.uuid, token)
assert any(group["name"] == "Everyone" for group in groups), groups
user_uuid = domain.users.first().uuid
user = call("/api/webui/authenticatiors/%s/users/%s/" % (domain.uuid, user_uuid), token)
assert user["id"] == user_uuid and "password" not in user, user
dashboard = call("/api/webui/dashboard/", token)
assert [card["count"] for card in dashboard["aggregate_card"]][3] == Authenticator.objects.count(), dashboard
docs = call("/api/docs/")
assert "swagger-ui" in docs
for line in docs.splitlines():
    if "swagger-ui-bundle.js" in line:
        asset = line.split('src="')[1].split('"')[0]
        assert asset.startswith("/static/"), asset
        call(asset)
# The administration page from the wheel: a deep link answers the page, and its script is served.
page = call("/admin2/auth-domains/%s/groups" % domain.uuid)
assert '<div id="root"' in page, page[:200]
script = page.split('<script type="module" crossorigin src="')[1].split('"')[0]
assert script.startswith("/static/admin2/assets/"), script
call(script)

LISTINGS = 12  # more than the workers, so that several of them answer
for _ in range(LISTINGS - 1):
    call("/api/webui/authenticatiors/%s/groups/" % domain.uuid, token)
counted = {
    (sample.labels["route"], sample.labels["method"], sample.labels["status"]): sample.value
    for family in text_string_to_metric_families(call("/metrics"))
    if family.name == "broker_http_requests"
    for sample in family.samples
    if sample.name == "broker_http_requests_total"
}
expected = {("groups", "GET", "200"): LISTINGS, ("user", "GET", "200"): 1, ("dashboard", "GET", "200"): 1}
expected[("login", "POST", "200")] = 1
for key, count in expected.items():
    assert counted.get(key) == count, (key, counted.get(key), counted)
print(
    "smoke: %d groups, user %s, dashboard with %d cards; /metrics counted %d group listings"
    % (len(groups), user["name"], len(dashboard["aggregate_card"]), counted[("groups", "GET", "200")])
)
