"""Operations call the module functions that the module's namespace holds when they run, with one
lookup of the function per operation, however many rows it lists."""

import collections
import types

import pytest

from orbalt.api.webui.views import dashboard, pellam, varnel


@pytest.fixture
def lookups(monkeypatch):
    """Counts the attribute lookups made on a module from the moment it is watched."""
    counts = collections.Counter()

    def watch(module):
        class Watched(types.ModuleType):
            def __getattribute__(self, name):
                counts[name] += 1
                return super().__getattribute__(name)

        monkeypatch.setattr(module, "__class__", Watched)
        return counts

    return watch


def replaced(monkeypatch, module, name, answer):
    """Puts a function in the module's namespace that records its arguments and gives `answer`."""
    calls = []

    def replacement(*args):
        calls.append(args)
        return answer(*args)

    monkeypatch.setattr(module, name, replacement)
    return calls


def test_member_listing_takes_the_member_groups_from_the_module(
    admin_client, monkeypatch, lookups, make_user, make_group
):
    first = make_group(users=[make_user("ann"), make_user("bob")])
    second = make_group(users=[make_user("cid")])
    meta = make_group(is_meta=True, meta_if_any=True, members=[first, make_group(users=[make_user("dan")])])
    calls = replaced(monkeypatch, pellam, "get_groups_from_meta", lambda groups: iter([first, second]))
    counts = lookups(pellam)
    response = admin_client.get("/api/webui/authenticatiors/%s/groups/%s/users/" % (meta.manager.uuid, meta.uuid))
    assert sorted(entry["name"] for entry in response.json()) == ["ann", "bob", "cid"]
    assert [list(groups) for (groups,) in calls] == [[meta]]
    assert counts["get_groups_from_meta"] == 1


def test_group_pool_listing_takes_the_pools_from_the_module(admin_client, monkeypatch, lookups, make_group, make_pool):
    stranger = make_pool("stranger")
    group = make_group(pools=[make_pool("own") for _ in range(3)])
    calls = replaced(monkeypatch, pellam, "get_pools_for_groups", lambda groups: iter([stranger, stranger]))
    counts = lookups(pellam)
    response = admin_client.get("/api/webui/authenticatiors/%s/groups/%s/pools/" % (group.manager.uuid, group.uuid))
    assert [entry["id"] for entry in response.json()] == [stranger.uuid, stranger.uuid]
    assert [list(groups) for (groups,) in calls] == [[group]]
    assert counts["get_pools_for_groups"] == 1


def test_user_pool_listing_takes_the_pools_from_its_own_module(
    admin_client, monkeypatch, lookups, make_user, make_group, make_pool
):
    assert varnel.get_pools_for_groups is pellam.get_pools_for_groups
    user = make_user()
    groups = [make_group("a", users=[user], pools=[make_pool("own")])]
    groups.append(make_group("b", users=[user], pools=[make_pool("other")]))
    stranger = make_pool("stranger")
    url = "/api/webui/authenticatiors/%s/users/%s/pools/" % (user.manager.uuid, user.uuid)
    # the group module's namespace is not the user module's
    replaced(monkeypatch, pellam, "get_pools_for_groups", lambda groups: iter([stranger]))
    assert [entry["name"] for entry in admin_client.get(url).json()] == ["own", "other"]
    calls = replaced(monkeypatch, varnel, "get_pools_for_groups", lambda groups: iter([stranger] * len(groups)))
    counts = lookups(varnel)
    assert [entry["id"] for entry in admin_client.get(url).json()] == [stranger.uuid, stranger.uuid]
    assert [list(given) for (given,) in calls] == [groups]
    assert counts["get_pools_for_groups"] == 1


def test_dashboard_masks_its_links_with_the_modules_mask(make_client, monkeypatch, lookups):
    client = make_client()
    calls = replaced(monkeypatch, dashboard, "available_url", lambda url, user, perm: "%s?%s" % (url, perm))
    counts = lookups(dashboard)
    cards = client.get("/api/webui/dashboard/").json()["aggregate_card"]
    assert [card["url"] for card in cards] == [
        "/admin2/workplaces/?deployed_service_view",
        "/admin2/providers/?provider_view",
        "/admin2/workplaces/?deployed_service_view",
        "/admin2/auth-domains/?authenticator_view",
    ]
    assert {user for _, user, _ in calls} == {client.operator}
    assert counts["available_url"] == 1
