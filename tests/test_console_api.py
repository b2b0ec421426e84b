"""What the console's screens read beside the records: listing filters, what the operator may do to
each record, and who holds a role."""

import csv
import io

import pytest

from orbalt.models import SecondFactor, UserPermission
from tolvan.core.util.State import State

P = UserPermission
DESK = (P.AUTHENTICATOR_VIEW, P.AUTHENTICATOR_USER_MANAGE)


def users_url(domain):
    return "/api/webui/authenticatiors/%s/users/" % domain.uuid


def groups_url(domain):
    return "/api/webui/authenticatiors/%s/groups/" % domain.uuid


@pytest.fixture
def people(make_user, make_group, make_domain):
    domain = make_domain("People")
    make_user("ann", manager=domain, is_admin=True)
    make_user("bob", manager=domain, state=State.BLOCKED)
    enrolled = make_user("cid", manager=domain, state=State.INACTIVE, is_admin=True)
    SecondFactor.objects.create(user=enrolled, encrypted_secret="x", active=True)
    offered = make_user("dan", manager=domain)
    SecondFactor.objects.create(user=offered, encrypted_secret="x", active=False)  # offered, never confirmed
    plain = make_group("Sales", manager=domain)
    make_group("everyone", manager=domain, is_meta=True, members=[plain])
    return domain


@pytest.mark.parametrize(
    "query, names",
    [
        ({"state": "A"}, ["ann", "dan"]),
        ({"state": "B"}, ["bob"]),
        ({"is_admin": "true"}, ["ann", "cid"]),
        ({"is_admin": "false", "state": "A"}, ["dan"]),
        ({"second_factor": "true"}, ["cid"]),
        ({"second_factor": "false"}, ["ann", "bob", "dan"]),
        ({"second_factor": "false", "search": "b", "limit": 5}, ["bob"]),
    ],
)
def test_users_are_filtered_by_state_admin_and_second_factor(admin_client, people, query, names):
    answer = admin_client.get(users_url(people), query).json()
    rows = answer["results"] if "limit" in query else answer
    assert [row["name"] for row in rows] == names


@pytest.mark.parametrize("query, names", [({"type": "meta"}, ["everyone"]), ({"type": "group"}, ["Sales"])])
def test_groups_are_filtered_by_kind(admin_client, people, query, names):
    assert [row["name"] for row in admin_client.get(groups_url(people), query).json()] == names


def test_an_empty_filter_answers_the_same_bytes_as_none(admin_client, people):
    for url, empty in [
        (users_url(people), {"state": "", "is_admin": "", "second_factor": ""}),
        (groups_url(people), {"type": ""}),
    ]:
        assert admin_client.get(url, empty).content == admin_client.get(url).content


@pytest.mark.parametrize(
    "url, query, field",
    [
        (users_url, {"state": "X"}, "state"),
        (users_url, {"is_admin": "yes"}, "is_admin"),
        (users_url, {"second_factor": "1"}, "second_factor"),
        (groups_url, {"type": "plain"}, "type"),
    ],
)
def test_an_unknown_filter_value_is_400_naming_the_accepted(admin_client, people, url, query, field):
    answer = admin_client.get(url(people), query)
    assert answer.status_code == 400
    assert "accepted" in answer.json()[field][0]


NOTHING = {"change": False, "delete": False, "end_sessions": False, "remove_second_factor": False}
EVERYTHING = {"change": True, "delete": True, "end_sessions": True, "remove_second_factor": True}


@pytest.mark.parametrize(
    "operator, target, allowed",
    [
        ("desk", "plain", EVERYTHING),
        ("desk", "superuser", NOTHING),
        ("desk", "higher", NOTHING),
        ("desk", "itself", {**EVERYTHING, "delete": False}),
        ("viewer", "plain", NOTHING),
        ("superuser", "superuser", EVERYTHING),
    ],
)
def test_what_an_operator_may_do_to_a_user_matches_what_its_changes_get(
    make_client, make_user, make_role, domain, operator, target, allowed
):
    clients = {
        "desk": make_client(*DESK, name="desk"),
        "viewer": make_client(P.AUTHENTICATOR_VIEW),
        "superuser": make_client(superuser=True),
    }
    client = clients[operator]
    targets = {
        "plain": make_user("plain", roles=[make_role(P.AUTHENTICATOR_VIEW)]),
        "superuser": make_user("root", is_admin=True, is_superuser=True),
        "higher": make_user("higher", is_admin=True, roles=[make_role(*P)]),
        "itself": client.operator,
    }
    user = targets[target]
    url = users_url(user.manager)
    answer = client.get(url + "actions/", {"id": [user.uuid.upper(), "nobody"]})
    assert answer.json() == [{"id": user.uuid, **allowed}]
    # the change itself is answered as the entry says
    record = url + "%s/" % user.uuid
    body = {"name": user.name, "state": user.state, "is_admin": user.is_admin, "comments": "checked"}
    assert (client.put(record, body, format="json").status_code == 200) == allowed["change"]
    assert (client.get(record + "sessions/").status_code == 200) == allowed["end_sessions"]
    if target != "itself":
        assert (client.delete(record).status_code == 200) == allowed["delete"]


def test_the_actions_of_too_many_users_are_400(admin_client, domain, settings):
    settings.BROKER_MAX_LIST_LENGTH = 2
    answer = admin_client.get(users_url(domain) + "actions/", {"id": ["a", "b", "c"]})
    assert answer.status_code == 400 and "id" in answer.json()


def test_what_an_operator_may_do_to_roles(make_client, make_role):
    own, beyond = make_role(P.AUTHENTICATOR_VIEW, name="Own"), make_role(P.PROVIDER_VIEW, name="Beyond")
    manager = make_client(P.AUTHENTICATOR_VIEW, P.USER_ROLES_MANAGE)
    viewer = make_client(P.AUTHENTICATOR_VIEW)
    query = {"id": [beyond.pk, own.pk, 0, "x"]}
    assert manager.get("/api/webui/roles/actions/", query).json() == [
        {"id": beyond.pk, "change": False, "delete": False},
        {"id": own.pk, "change": True, "delete": True},
    ]
    assert manager.delete("/api/webui/roles/%d/" % beyond.pk).status_code == 403
    assert [entry["change"] for entry in viewer.get("/api/webui/roles/actions/", query).json()] == [False, False]


def test_a_roles_holders_are_listed_by_domain_and_name(admin_client, make_client, make_user, make_domain, make_role):
    role = make_role(P.AUTHENTICATOR_VIEW)
    branch = make_domain("Branch")
    zed, amy = make_user("zed", roles=[role]), make_user("amy", manager=branch, roles=[role])
    make_user("not-a-holder")
    answer = admin_client.get("/api/webui/roles/%d/users/" % role.pk).json()
    assert answer["count"] == 2
    assert answer["results"] == [
        {"id": amy.uuid, "name": "amy", "domain": "Branch", "domain_id": branch.uuid},
        {"id": zed.uuid, "name": "zed", "domain": "Main", "domain_id": zed.manager.uuid},
    ]
    assert admin_client.get("/api/webui/roles/0/users/").status_code == 404
    assert make_client(P.PROVIDER_VIEW).get("/api/webui/roles/%d/users/" % role.pk).status_code == 403


def csv_table(answer):
    assert answer.status_code == 200, answer.content
    assert answer.streaming and answer["Content-Type"].startswith("text/csv")
    return list(csv.reader(io.StringIO(b"".join(answer.streaming_content).decode())))


@pytest.mark.parametrize(
    "query", [{}, {"state": "A"}, {"second_factor": "true"}, {"search": "d", "ordering": "-name"}, {"is_admin": "true"}]
)
def test_the_users_export_holds_what_the_listing_with_the_same_query_lists(admin_client, people, query):
    listed = [row["name"] for row in admin_client.get(users_url(people), query).json()]
    table = csv_table(admin_client.get(users_url(people) + "export.csv", query))
    assert table[0][:3] == ["id", "name", "real_name"]
    assert [row[1] for row in table[1:]] == listed


def test_the_exports_say_each_records_relations_and_keep_formulas_out(admin_client, people, make_user, make_role):
    make_user("eve", manager=people, comments="=HYPERLINK(1)", roles=[make_role(name="Desk"), make_role(name="Audit")])
    header, *rows = csv_table(admin_client.get(users_url(people) + "export.csv"))
    (eve,) = [dict(zip(header, row, strict=True)) for row in rows if row[1] == "eve"]
    assert {column: eve[column] for column in ("state", "is_admin", "second_factor", "roles", "comments")} == {
        "state": "A",
        "is_admin": "false",
        "second_factor": "false",
        "roles": "Audit; Desk",
        "comments": "'=HYPERLINK(1)",
    }
    groups = csv_table(admin_client.get(groups_url(people) + "export.csv", {"type": "meta"}))
    assert [row[1:5] for row in groups] == [
        ["name", "type", "meta_if_any", "groups"],
        ["everyone", "meta", "false", "Sales"],
    ]


def test_the_exports_need_the_view_right_and_a_known_filter(make_client, people):
    assert make_client(P.PROVIDER_VIEW).get(users_url(people) + "export.csv").status_code == 403
    refused = make_client(P.AUTHENTICATOR_VIEW).get(groups_url(people) + "export.csv", {"type": "x"})
    assert refused.status_code == 400 and refused["Content-Type"].startswith("application/json")
