"""The API of directory domains: what it refuses in their groups and users, their sync, the domains'
creation, change and deletion, their connection and its test (a real slapd)."""

import pytest
from directory_server import READER_DN, READER_PASSWORD

from orbalt.directory import secrets
from orbalt.directory.sync import sync_domain
from orbalt.models import AuditEvent, UserPermission
from tolvan.models import Authenticator, DirectorySource, Group, User

DOMAINS = "/api/webui/authenticatiors/"


def url(domain, rest=""):
    return "%s%s/%s" % (DOMAINS, domain.uuid, rest)


@pytest.fixture
def synced(directory_domain):
    """anna and boris in the directory and synced; sales holds anna; the directory also has
    clara and the group staff, not yet synced."""
    tree = directory_domain.tree
    tree.add_person("anna", "Anna")
    tree.add_person("boris", "Boris")
    tree.add_group("sales", ["anna"])
    sync_domain(directory_domain)
    tree.add_person("clara", "Clara")
    tree.add_group("staff", ["clara"])
    return directory_domain


@pytest.fixture
def manager(make_client):
    return make_client(
        UserPermission.AUTHENTICATOR_VIEW,
        UserPermission.AUTHENTICATOR_GROUP_MANAGE,
        UserPermission.AUTHENTICATOR_USER_MANAGE,
    )


def sales(domain):
    return Group.objects.get(manager=domain, name="sales")


def anna(domain):
    return User.objects.get(manager=domain, name="anna")


@pytest.mark.parametrize(
    "method, path, body, status, message",
    [
        ("post", "groups/", {"name": "staff", "type": "group"}, 201, None),
        ("post", "groups/", {"name": "nowhere", "type": "group"}, 400, "holds no group named nowhere"),
        ("post", "groups/", {"name": "everyone", "type": "meta", "groups": "SALES"}, 201, None),
        ("put", "groups/SALES/", {"name": "renamed", "type": "group"}, 400, "names of this domain's groups"),
        ("put", "groups/SALES/", {"name": "sales", "type": "group", "comments": "ours"}, 200, None),
        ("put", "groups/SALES/", {"name": "sales", "type": "meta"}, 400, "cannot become a meta group"),
        ("post", "users/", {"name": "clara"}, 201, None),
        ("post", "users/", {"name": "nobody"}, 400, "holds no person named nobody"),
        ("post", "users/", {"name": "clara", "password": "Long-Password-1"}, 400, "directory password"),
        ("post", "users/", {"name": "clara", "groups": ["SALES"]}, 400, "memberships"),
        ("put", "users/ANNA/", {"name": "anna", "groups": ["SALES"], "comments": "x"}, 200, None),
        ("put", "users/ANNA/", {"name": "anna", "groups": []}, 400, "memberships"),
        ("put", "users/ANNA/", {"name": "anne"}, 400, "names of this domain's people"),
        ("put", "users/ANNA/", {"name": "anna", "real_name": "Someone"}, 400, "names of this domain's people"),
        ("put", "users/ANNA/", {"name": "anna", "password": "Long-Password-1"}, 400, "directory password"),
        ("put", "users/ANNA/", {"name": "anna", "state": "B", "comments": "away"}, 200, None),
    ],
)
def test_what_the_api_refuses_in_a_directory_domain(synced, manager, method, path, body, status, message):
    path = path.replace("SALES", sales(synced).uuid).replace("ANNA", anna(synced).uuid)
    body = {key: (sales(synced).uuid if value == "SALES" else value) for key, value in body.items()}
    if body.get("groups") == ["SALES"]:
        body["groups"] = [sales(synced).uuid]
    if body.get("groups") == sales(synced).uuid:
        body["groups"] = [sales(synced).uuid]
    answer = getattr(manager, method)(url(synced, path), body, format="json")
    assert answer.status_code == status, answer.content
    if message:
        assert message in str(answer.json())
    assert list(sales(synced).users.values_list("name", flat=True)) == ["anna"]
    assert User.objects.filter(manager=synced).exclude(password="").count() == 0


def test_internal_domains_are_unchanged(domain, manager):
    answer = manager.post(url(domain, "groups/"), {"name": "nowhere", "type": "group"}, format="json")
    assert answer.status_code == 201


def test_a_directory_down_refuses_a_new_group_with_503(synced, manager):
    DirectorySource.objects.filter(domain=synced).update(uri="ldap://127.0.0.1:1")
    answer = manager.post(url(synced, "groups/"), {"name": "staff", "type": "group"}, format="json")
    assert answer.status_code == 503 and not Group.objects.filter(name="staff").exists()


def test_sync_route(synced, manager, make_client, domain):
    answer = manager.post(url(synced, "sync/"))
    assert answer.status_code == 200, answer.content
    assert answer.json()["users_created"] == 1 and answer.json()["groups_created"] == 1
    entry = AuditEvent.objects.get(object_type="sync")
    assert (entry.object_class, entry.object_name, entry.operator) == (
        "Authenticator",
        synced.name,
        manager.operator.name,
    )
    assert make_client(UserPermission.AUTHENTICATOR_VIEW).post(url(synced, "sync/")).status_code == 403
    assert manager.post(url(domain, "sync/")).status_code == 400
    DirectorySource.objects.filter(domain=synced).update(sync_started="2999-01-01T00:00:00Z")
    assert manager.post(url(synced, "sync/")).status_code == 409
    DirectorySource.objects.filter(domain=synced).update(sync_started=None, uri="ldap://127.0.0.1:1")
    down = manager.post(url(synced, "sync/"))
    assert down.status_code == 503 and "cannot be reached" in down.json()["detail"]


def directory_body(tree, **more):
    return {
        "uri": tree.server.uri,
        "bind_dn": READER_DN,
        "bind_password": READER_PASSWORD,
        "user_base": tree.people,
        "group_base": tree.groups,
        **more,
    }


def test_superusers_create_change_and_delete_domains(admin_client, ldap_tree, make_client):
    internal = admin_client.post(DOMAINS, {"name": "Local", "comments": "ours"}, format="json")
    assert internal.status_code == 201 and internal.json()["users_count"] == 0
    created = admin_client.post(DOMAINS, {"name": "Corp", "directory": directory_body(ldap_tree)}, format="json")
    assert created.status_code == 201, created.content
    assert READER_PASSWORD not in created.content.decode()
    corp = Authenticator.objects.get(name="Corp")
    assert secrets.decrypted(corp.directory.encrypted_bind_password) == READER_PASSWORD
    assert admin_client.post(DOMAINS, {"name": "Corp"}, format="json").status_code == 400
    viewer = make_client(UserPermission.AUTHENTICATOR_VIEW, UserPermission.AUTHENTICATOR_USER_MANAGE)
    assert viewer.post(DOMAINS, {"name": "Mine"}, format="json").status_code == 403
    assert viewer.put(url(corp), {"name": "Mine"}, format="json").status_code == 403
    assert viewer.delete(url(corp)).status_code == 403
    renamed = admin_client.put(url(corp), {"name": "Corporate", "comments": "AD"}, format="json")
    assert renamed.status_code == 200 and renamed.json()["name"] == "Corporate"
    assert admin_client.delete(url(corp)).status_code == 204
    assert not DirectorySource.objects.exists()
    own = admin_client.operator.manager
    assert admin_client.delete(url(own)).status_code == 400
    changes = AuditEvent.objects.filter(object_class="Authenticator", action__in=["create", "update", "delete"])
    assert [entry.action for entry in changes.order_by("id")] == [
        "create",
        "create",
        "update",
        "delete",
    ]


@pytest.mark.parametrize(
    "directory, field",
    [
        ({"uri": "http://x"}, "uri"),
        ({"user_filter": "uid=x"}, "user_filter"),
        ({"group_base": "nonsense"}, "group_base"),
        ({"membership": "owner"}, "membership"),
        ({"ca_file": "/no/such"}, "ca_file"),
        ({"role_map": {"admins": "No such role"}}, "role_map"),
        ({"role_map": {"admins": None}}, "role_map"),
        ({"role_map": {"admins": "r" * 129}}, "role_map"),
    ],
)
def test_a_bad_connection_is_400_and_makes_nothing(admin_client, ldap_tree, directory, field):
    answer = admin_client.post(
        DOMAINS, {"name": "Corp", "directory": directory_body(ldap_tree, **directory)}, format="json"
    )
    assert answer.status_code == 400 and field in answer.json()
    assert all(
        isinstance(messages, list) and all(isinstance(m, str) for m in messages) for messages in answer.json().values()
    )
    assert not Authenticator.objects.filter(name="Corp").exists()


def test_the_connection_is_read_without_its_password_and_changed_in_part(directory_domain, admin_client, make_client):
    viewer = make_client(UserPermission.AUTHENTICATOR_VIEW)
    shown = viewer.get(url(directory_domain, "directory/"))
    assert shown.status_code == 200 and shown.json()["has_bind_password"] is True
    assert "bind_password" not in shown.json() and "encrypted_bind_password" not in shown.json()
    assert viewer.put(url(directory_domain, "directory/"), {"nested_groups": True}, format="json").status_code == 403
    changed = admin_client.put(url(directory_domain, "directory/"), {"nested_groups": True}, format="json")
    assert changed.status_code == 200 and changed.json()["nested_groups"] is True
    source = DirectorySource.objects.get(domain=directory_domain)
    assert secrets.decrypted(source.encrypted_bind_password) == READER_PASSWORD
    internal = Authenticator.objects.create(name="Local")
    assert viewer.get(url(internal, "directory/")).status_code == 400


def test_the_connection_test_says_what_it_found_or_why_not(synced, admin_client):
    found = admin_client.post(url(synced, "directory/test/"), {}, format="json")
    assert found.status_code == 200 and found.json() == {"ok": True, "people": 3, "groups": 2}
    refused = admin_client.post(url(synced, "directory/test/"), {"bind_password": "wrong"}, format="json")
    assert refused.json() == {"ok": False, "error": "the directory refused the service account's bind DN or password"}
    assert secrets.decrypted(DirectorySource.objects.get(domain=synced).encrypted_bind_password) == READER_PASSWORD
    narrowed = admin_client.post(url(synced, "directory/test/"), {"user_filter": "(uid=a*)"}, format="json")
    assert narrowed.json()["people"] == 1
    missing = admin_client.post(
        url(synced, "directory/test/"), {"user_base": "ou=none,dc=example,dc=org"}, format="json"
    )
    assert missing.json() == {"ok": False, "error": "a base DN does not exist in the directory"}
