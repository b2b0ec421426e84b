"""Two servers over one database and one cache behave as one: a token from either serves on both and
signing out on one ends it on both; failed sign-ins of an account are counted across both, and either
shows the other's in the audit trail; each one's /metrics counts only what it answered itself.

    python two_servers.py http://127.0.0.1:PORT_A http://127.0.0.1:PORT_B   (BROKER_DEMO_ADMIN_PASSWORD set)
"""

import json
import os
import sys
import urllib.error
import urllib.parse
import urllib.request

from prometheus_client.parser import text_string_to_metric_families

FIRST, SECOND = sys.argv[1], sys.argv[2]
# The failed sign-ins per account and client address that the servers allow (BROKER_LOGIN_FAILURE_RATE).
FAILURES_ALLOWED = 5
PROBED_ACCOUNT = "deployer"


def call(base, path, token=None, body=None):
    """(status, decoded answer) of one request; a POST when there is a body."""
    headers = {"Content-Type": "application/json"}
    if token:
        headers["Authorization"] = "Token " + token
    data = None if body is None else json.dumps(body).encode()
    request = urllib.request.Request(base + path, data=data, headers=headers)
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            status, payload, kind = answer.status, answer.read(), answer.headers.get("Content-Type", "")
    except urllib.error.HTTPError as error:
        status, payload, kind = error.code, error.read(), error.headers.get("Content-Type", "")
    return status, json.loads(payload) if kind.startswith("application/json") and payload else payload.decode()


def sign_in(base, username, password):
    return call(base, "/api/auth/login", body={"domain": "Operators", "username": username, "password": password})


def sign_ins_counted(base):
    return {
        sample.labels["outcome"]: sample.value
        for family in text_string_to_metric_families(call(base, "/metrics")[1])
        for sample in family.samples
        if sample.name == "broker_signins_total"
    }


password = os.environ["BROKER_DEMO_ADMIN_PASSWORD"]
before = {base: sign_ins_counted(base) for base in (FIRST, SECOND)}

status, answer = sign_in(FIRST, "admin", password)
assert status == 200, (status, answer)
token = answer["token"]
assert call(SECOND, "/api/auth/me", token)[0] == 200
assert call(SECOND, "/api/auth/logout", token, body={})[0] == 204
assert call(FIRST, "/api/auth/me", token)[0] == 401, "a token ended on one server still serves on the other"

# The allowed failures, spread over both servers; the next attempt is refused by either.
for attempt in range(FAILURES_ALLOWED):
    base = (FIRST, SECOND)[attempt % 2]
    status, answer = sign_in(base, PROBED_ACCOUNT, "wrong-password-%d" % attempt)
    assert status == 401, (base, status, answer)
for base in (FIRST, SECOND):
    status, answer = sign_in(base, PROBED_ACCOUNT, "wrong-password")
    assert status == 429, "failures counted per server: %s answered %d %s" % (base, status, answer)

# Each server's audit trail shows the failures that both recorded (repeats within a minute are
# one entry with their count).
status, answer = sign_in(SECOND, "admin", password)
assert status == 200, (status, answer)
token = answer["token"]
query = urllib.parse.urlencode({"action": "sign_in_failed", "operator": PROBED_ACCOUNT, "limit": 100})
for base in (FIRST, SECOND):
    status, page = call(base, "/api/webui/audit/?" + query, token)
    recorded = sum(entry["count"] for entry in page["results"])
    assert (status, recorded) == (200, FAILURES_ALLOWED), (base, status, page)

# Each server counts the sign-ins it answered, not the other's.
expected = {
    FIRST: {"success": 1, "failure": (FAILURES_ALLOWED + 1) // 2, "throttled": 1},
    SECOND: {"success": 1, "failure": FAILURES_ALLOWED // 2, "throttled": 1},
}
for base in (FIRST, SECOND):
    counted = sign_ins_counted(base)
    grown = {outcome: counted.get(outcome, 0) - before[base].get(outcome, 0) for outcome in expected[base]}
    assert grown == expected[base], (base, grown, expected[base])
print("two servers: one token, one sign-out, one count of failures, one audit trail; metrics of their own")
