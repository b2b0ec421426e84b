"""What changed, in the audit trail: each change event's fields before and after, never a password."""

import csv
import io

from orbalt.changes import SECRET_MARK
from orbalt.models import AuditEvent
from tolvan.core.util.State import State

AUDIT = "/api/webui/audit/"


def record_url(record, kind):
    return "/api/webui/authenticatiors/%s/%s/%s/" % (record.manager.uuid, kind, record.uuid)


def last_event(action):
    return AuditEvent.objects.filter(action=action).latest("id")


def test_a_user_change_says_each_field_before_and_after(admin_client, make_user, make_group, make_role):
    desk, sales, support = make_role(name="Desk"), make_group("Sales"), make_group("Support")
    user = make_user("anna", real_name="Anna", password="Old-Secret-1", roles=[desk])
    user.groups.set([sales])
    body = {
        "name": "anna",
        "real_name": "Anna Smirnova",
        "state": State.BLOCKED,
        "is_admin": False,
        "password": "A-New-Secret-42",
        "roles": [],
        "groups": [support.uuid, sales.uuid],
    }
    assert admin_client.put(record_url(user, "users"), body, format="json").status_code == 200
    assert last_event("update").changes == {
        "real_name": ["Anna", "Anna Smirnova"],
        "state": [State.ACTIVE, State.BLOCKED],
        "password": [SECRET_MARK, SECRET_MARK],
        "roles": [["Desk"], []],
        "groups": [["Sales"], ["Sales", "Support"]],
    }
    # a change that changes nothing says so; the password left empty keeps it
    assert admin_client.put(record_url(user, "users"), {**body, "password": ""}, format="json").status_code == 200
    assert last_event("update").changes == {}
    assert "A-New-Secret-42" not in str(list(AuditEvent.objects.values_list("changes", flat=True)))


def test_a_group_creation_change_and_deletion_carry_their_changes(admin_client, make_group, domain):
    plain = make_group("Sales")
    url = "/api/webui/authenticatiors/%s/groups/" % domain.uuid
    created = admin_client.post(url, {"name": "All", "type": "meta", "groups": [plain.uuid]}, format="json").json()
    assert last_event("create").changes == {
        "name": [None, "All"],
        "comments": [None, ""],
        "type": [None, "meta"],
        "meta_if_any": [None, False],
        "groups": [None, ["Sales"]],
    }
    body = {"name": "Everyone", "type": "meta", "groups": [], "meta_if_any": True}
    assert admin_client.put(url + created["id"] + "/", body, format="json").status_code == 200
    assert last_event("update").changes == {
        "name": ["All", "Everyone"],
        "meta_if_any": [False, True],
        "groups": [["Sales"], []],
    }
    assert admin_client.delete(url + created["id"] + "/").status_code == 200
    assert last_event("delete").changes["name"] == ["Everyone", None]
    # a refused change leaves no event, and reads carry none
    assert admin_client.get(record_url(plain, "groups")).status_code == 200
    assert last_event("read").changes == {}


def test_a_role_change_and_the_record_history(admin_client, make_role):
    role = make_role("authenticator_view", name="Desk")
    body = {"name": "Help desk", "permissions": ["authenticator_view", "provider_view"]}
    assert admin_client.put("/api/webui/roles/%d/" % role.pk, body, format="json").status_code == 200
    history = admin_client.get(AUDIT, {"object_id": str(role.pk)}).json()["results"]
    assert [entry["action"] for entry in history] == ["update"]
    assert history[0]["changes"] == {
        "name": ["Desk", "Help desk"],
        "permissions": [["authenticator_view"], ["authenticator_view", "provider_view"]],
    }
    exported = admin_client.get(AUDIT + "export.csv", {"object_id": str(role.pk)})
    table = list(csv.reader(io.StringIO(b"".join(exported.streaming_content).decode())))
    assert table[0][-1] == "changes" and len(table) == 2
    assert '"name": ["Desk", "Help desk"]' in table[1][-1]
