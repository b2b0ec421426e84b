"""The member listing reads value rows, not records, and answers what a listing built from the
user records answers, byte for byte; a meta group's users come from a set, in no promised order, so
its entries are compared in the order the answer gives them."""

import datetime
import json

import pytest
from django.db import connection
from django.test.utils import CaptureQueriesContext
from rest_framework.renderers import JSONRenderer

UTC = datetime.UTC


def from_records(group):
    """The entries of the member listing built from user records: a meta group's running set is a
    set of users."""
    if not group.is_meta:
        users = list(group.users.all())
    else:
        running = None
        for member in group.groups.all():
            member_users = set(member.users.all())
            if running is None:
                running = member_users
            elif group.meta_if_any:
                running |= member_users
            else:
                running &= member_users
                if not running:
                    break
        users = running or ()
    entries = [
        {
            "id": user.uuid,
            "name": user.name,
            "real_name": user.real_name,
            "state": user.state,
            "last_access": int(user.last_access.timestamp()),
        }
        for user in users
    ]
    return entries


def expected_listing(group, answer):
    """The listing built from records, for a meta group in the order of the answer's entries."""
    entries = from_records(group)
    if group.is_meta:
        by_id = {entry["id"]: entry for entry in entries}
        answered = [entry["id"] for entry in json.loads(answer)]
        assert sorted(answered) == sorted(by_id)
        entries = [by_id[user_id] for user_id in answered]
    return JSONRenderer().render(entries)


@pytest.fixture
def varied_users(make_user):
    seen = [
        datetime.datetime(2024, 5, 17, 12, 0, 0, 999999, tzinfo=UTC),
        datetime.datetime(1969, 12, 31, 23, 59, 59, 500000, tzinfo=UTC),
        datetime.datetime(1970, 1, 1, tzinfo=UTC),
        datetime.datetime(2038, 1, 19, 3, 14, 8, tzinfo=UTC),
    ]
    names = ["Åsa", "боб", "cid\u2028", "dan", "eve", "ферзь", "gil", "hal"] * 4
    users = []
    for index, name in enumerate(names):
        real_name = name.upper() if index % 2 else ""
        users.append(make_user("%s %d" % (name, index), real_name=real_name, last_access=seen[index % len(seen)]))
    return users


@pytest.mark.parametrize(
    "meta_if_any, slices",
    [
        (None, [slice(None)]),
        (True, [slice(0, 20), slice(10, 32), slice(5, 6)]),
        (False, [slice(0, 24), slice(8, 32), slice(3, 30)]),
        (False, [slice(0, 4), slice(4, 8), slice(0, 8)]),
    ],
)
def test_member_listing_answers_as_one_built_from_records(admin_client, make_group, varied_users, meta_if_any, slices):
    groups = [make_group(users=varied_users[part]) for part in slices]
    group = groups[0] if meta_if_any is None else make_group(is_meta=True, meta_if_any=meta_if_any, members=groups)
    with CaptureQueriesContext(connection) as queries:
        response = admin_client.get("/api/webui/authenticatiors/%s/groups/%s/users/" % (group.manager.uuid, group.uuid))
    assert response.status_code == 200
    assert response.content == expected_listing(group, response.content)
    member_queries = [query["sql"] for query in queries if "tolvan_group_users" in query["sql"]]
    assert member_queries and all("password" not in sql and "comments" not in sql for sql in member_queries)
