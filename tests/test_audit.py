"""The audit listing of superusers."""

import pytest

from orbalt.models import AuditEvent, UserPermission
from orbalt.rest.handlers import set_crud_event

URL = "/api/webui/audit/"


@pytest.fixture
def events(db):
    made = []
    for index, (cls, action, operator) in enumerate(
        [("Group", "read", "anna"), ("User", "create", "boris"), ("Group", "delete", "anna"), ("User", "read", "vera")]
    ):
        made.append(set_crud_event("Main", operator, "10.0.0.1", cls, "id-%d" % index, "", "n%d" % index, action))
    return made


def ids(response):
    return [entry["object_id"] for entry in response.json()["results"]]


def test_newest_first_and_paged(admin_client, events):
    page = admin_client.get(URL, {"limit": 3}).json()
    assert page["count"] == 4 and [e["object_id"] for e in page["results"]] == ["id-3", "id-2", "id-1"]
    assert ids(admin_client.get(URL, {"limit": 3, "offset": 3})) == ["id-0"]
    assert set(page["results"][0]) == {
        "id",
        "created",
        "operator_domain",
        "operator",
        "client_ip",
        "object_class",
        "object_id",
        "object_type",
        "object_name",
        "action",
    }


@pytest.mark.parametrize(
    "params, expected",
    [
        ({"action": "read"}, ["id-3", "id-0"]),
        ({"object_class": "Group"}, ["id-2", "id-0"]),
        ({"operator": "anna", "action": "delete"}, ["id-2"]),
        ({"operator": "nobody"}, []),
        ({"operator_domain": "Main"}, ["id-3", "id-2", "id-1", "id-0"]),
    ],
)
def test_filters(admin_client, events, params, expected):
    assert ids(admin_client.get(URL, params)) == expected


@pytest.mark.parametrize(
    "params",
    [{"action": "launch"}, {"object_class": "Provider"}, {"colour": "red"}, {"limit": "many"}, {"offset": "-2"}],
)
def test_bad_filters_are_400(admin_client, events, params):
    response = admin_client.get(URL, params)
    assert response.status_code == 400
    assert list(response.json()) == list(params)


def test_only_superusers(client, make_client, events):
    assert client.get(URL).status_code == 401
    assert make_client(*UserPermission).get(URL).status_code == 403


def test_listing_records_no_event_of_its_own(admin_client, events):
    admin_client.get(URL)
    assert AuditEvent.objects.count() == len(events)
