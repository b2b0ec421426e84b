"""The renderer of every answer gives the bytes of DRF's own JSON renderer."""

import dataclasses
import datetime
import decimal
import uuid
import zoneinfo

import pytest
from django.urls import get_resolver
from django.utils.translation import gettext_lazy
from rest_framework.exceptions import ErrorDetail
from rest_framework.renderers import JSONRenderer
from rest_framework.utils.serializer_helpers import ReturnDict, ReturnList

from orbalt.api.renderers import FastJSONRenderer
from tolvan.core.util import log
from tolvan.core.util.State import State
from tolvan.models import UserService

TRICKY_TEXT = 'Ива́н "\\\u2028\u2029\x01\x1f\x7f\t\n \U0001f600 </script>'


def drf_bytes(data, media_type=None):
    return JSONRenderer().render(data, media_type, {})


def fast_bytes(data, media_type=None):
    return FastJSONRenderer().render(data, media_type, {})


@dataclasses.dataclass
class Point:
    x: int


VALUES = [
    None,
    TRICKY_TEXT + "\x00",
    {"k": TRICKY_TEXT, "nested": [[], {}, (1, 2), True, False, None]},
    [0, -1, 2**63 - 1, -(2**63), 2**64, 2**80, -(2**70)],
    [0.1, 1.0, -2.5, 1e16, 1e21, 1e-4, 1e-5, 1.5e-5, 1e-6, 1e-7, -1e-9, 1e-10, 5e-324, 1.7976931348623157e308],
    [
        datetime.datetime(2024, 1, 2, 3, 4, 5, tzinfo=datetime.UTC),
        datetime.datetime(2024, 1, 2, 3, 4, 5, 600, tzinfo=zoneinfo.ZoneInfo("UTC")),
        datetime.datetime(2024, 1, 2, 3, 4, 5, 123456, tzinfo=zoneinfo.ZoneInfo("Europe/Moscow")),
        datetime.datetime(1890, 1, 1, tzinfo=zoneinfo.ZoneInfo("Europe/Moscow")),
        datetime.datetime(2024, 1, 2, 3, 4, 5),
        datetime.date(2024, 2, 29),
        datetime.time(23, 59, 59, 1),
        datetime.timedelta(days=1, microseconds=5),
    ],
    [decimal.Decimal("1.10"), decimal.Decimal("0.00001"), decimal.Decimal("-12345678901234567890.5")],
    [uuid.UUID("12345678-1234-5678-1234-567812345678"), gettext_lazy("Ok"), ErrorDetail("bad", code="invalid")],
    ReturnDict({"a": ReturnList([1, {"b": 2}], serializer=None)}, serializer=None),
    {1: "int key", None: "none key", False: "bool key", 2.5: "float key"},
    {"bytes": b"raw", "set-like": frozenset({3})},
]


@pytest.mark.parametrize("value", VALUES, ids=range(len(VALUES)))
def test_values_of_every_kind(value):
    assert fast_bytes(value) == drf_bytes(value)


def test_a_float_beyond_json_is_null():
    """orjson's one departure: a float that JSON cannot hold is null, where DRF fails the answer."""
    assert fast_bytes([float("nan"), float("inf")]) == b"[null,null]"


REFUSED = [Point(1), decimal.Decimal("NaN"), {"a": object()}, datetime.time(1, tzinfo=datetime.UTC)]


@pytest.mark.parametrize("value", REFUSED)
def test_what_drf_refuses_is_refused(value):
    with pytest.raises((ValueError, TypeError)) as drf_error:
        drf_bytes(value)
    with pytest.raises(drf_error.type):
        fast_bytes(value)


def test_circular_answers_are_refused():
    circular = []
    circular.append(circular)
    with pytest.raises(ValueError):
        fast_bytes(circular)


def test_pretty_printing_is_drfs():
    assert fast_bytes({"a": [1]}, "application/json; indent=2") == drf_bytes({"a": [1]}, "application/json; indent=2")


# ---- the answers of every route -------------------------------------------------------------


@pytest.fixture
def world(domain, make_user, make_group, make_role, make_pool, make_image, admin_client):
    """One record of each kind, named with texts that JSON has to escape."""
    pool = make_pool(TRICKY_TEXT, image=make_image(), services=[State.ERROR] * 3)
    user = make_user("user " + TRICKY_TEXT, real_name=TRICKY_TEXT, roles=[make_role(name=TRICKY_TEXT)])
    UserService.objects.create(deployed_service=pool, user=user, state=State.USABLE, friendly_name=TRICKY_TEXT)
    log.doLog(user, log.INFO, TRICKY_TEXT)
    group = make_group("group " + TRICKY_TEXT, comments=TRICKY_TEXT, users=[user], pools=[pool])
    meta = make_group("meta", is_meta=True, members=[group])
    base = "/api/webui/authenticatiors/%s/" % domain.uuid
    return {"base": base, "user": user, "group": group, "meta": meta, "client": admin_client}


def calls(world):
    base, user, group, meta = world["base"], world["user"], world["group"], world["meta"]
    role = user.roles.get()
    groups, users = base + "groups/", base + "users/"
    return [
        ("get", groups, None),
        ("get", groups + "?limit=1&offset=0", None),
        ("get", groups + "?limit=x", None),
        ("post", groups, {"name": "new " + TRICKY_TEXT, "type": "group"}),
        ("post", groups, {"name": "", "type": "none"}),
        ("get", groups + "types", None),
        ("get", groups + "gui/meta", None),
        ("get", groups + "gui/", None),
        ("get", groups + group.uuid + "/", None),
        ("get", groups + "unknown/", None),
        ("put", groups + meta.uuid + "/", {"name": "meta", "type": "meta", "groups": [group.uuid]}),
        ("get", groups + meta.uuid + "/users/", None),
        ("get", groups + group.uuid + "/pools/", None),
        ("get", users, None),
        ("post", users, {"name": "new " + TRICKY_TEXT, "roles": ["none"]}),
        ("get", users + "types", None),
        ("get", users + "gui", None),
        ("get", users + user.uuid + "/", None),
        ("put", users + user.uuid + "/", {"name": user.name, "real_name": "changed"}),
        ("get", users + user.uuid + "/pools/", None),
        ("get", users + user.uuid + "/services/", None),
        ("get", users + user.uuid + "/logs/", None),
        ("get", users + user.uuid + "/otp/", None),
        ("delete", users + user.uuid + "/otp/", None),
        ("get", "/api/webui/dashboard/", None),
        ("get", "/api/webui/audit/", None),
        ("get", "/api/health/", None),
        ("get", "/api/auth/me", None),
        ("get", "/api/webui/authenticatiors/", None),
        ("get", base.rstrip("/"), None),
        ("get", "/api/webui/pools/", None),
        ("get", "/api/webui/providers/", None),
        ("post", "/api/auth/login", {"domain": "Main", "username": "nobody", "password": "x"}),
        ("post", "/api/auth/otp/", None),
        ("post", "/api/auth/otp/confirm", {"code": "123456"}),
        ("get", "/api/webui/roles/", None),
        ("post", "/api/webui/roles/", {"name": "new " + TRICKY_TEXT, "permissions": ["authenticator_view"]}),
        ("get", "/api/webui/roles/%d/" % role.pk, None),
        ("put", "/api/webui/roles/%d/" % role.pk, {"name": TRICKY_TEXT, "permissions": ["nothing"]}),
        ("get", "/api/webui/roles/permissions/", None),
        ("get", "/api/auth/sessions/", None),
        ("delete", "/api/auth/sessions/0/", None),
        ("delete", "/api/auth/sessions/", None),
        ("get", users + user.uuid + "/sessions/", None),
        ("delete", users + user.uuid + "/sessions/0/", None),
        ("delete", users + user.uuid + "/sessions/", None),
        ("get", users + "actions/?id=" + user.uuid, None),
        ("get", "/api/webui/roles/actions/?id=%d" % role.pk, None),
        ("get", "/api/webui/roles/%d/users/" % role.pk, None),
        ("delete", groups + group.uuid + "/", None),
        ("delete", users + user.uuid + "/", None),
        ("delete", "/api/webui/roles/%d/" % role.pk, None),
        # an internal domain has no directory: 400
        ("get", base + "directory/", None),
        ("post", base + "directory/test/", {}),
        ("post", base + "sync/", None),
        ("post", "/api/webui/authenticatiors/", {"name": "new " + TRICKY_TEXT}),
        ("put", base, {"name": TRICKY_TEXT}),
        ("post", "/api/auth/logout", None),
    ]


CSV_ROUTES = ("audit_export", "group_export", "user_export")


def routed_names():
    """The names of every route that answers through DRF's renderers (the API description has its
    own, the metrics are Prometheus text, the exports are CSV, and the home page is a redirection)."""
    names, pending = set(), [("", get_resolver())]
    while pending:
        prefix, resolver = pending.pop()
        for pattern in resolver.url_patterns:
            if hasattr(pattern, "url_patterns"):
                pending.append((pattern.namespace or prefix, pattern))
            elif not prefix and pattern.name not in ("schema", "docs", "metrics", "home", *CSV_ROUTES):
                names.add(pattern.name)
    return names


def test_every_routes_answer_is_drfs_bytes(world):
    client, seen = world["client"], set()
    for method, path, body in calls(world):
        response = getattr(client, method)(path, body, format="json")
        seen.add(response.resolver_match.url_name)
        assert response.get("Content-Type") in ("application/json", None), (method, path)
        assert response.content == drf_bytes(response.data), (method, path)
    assert seen == routed_names()
