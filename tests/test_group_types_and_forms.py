"""The group kinds and the form of each kind."""

from types import SimpleNamespace

import pytest

from orbalt.api.webui.views.pellam import AuthGroupManagers
from orbalt.models import UserPermission
from orbalt.rest.helpers import GroupUI, MetaGroupUI
from tolvan.core.Environment import Environment

P = UserPermission

KINDS = [
    {"name": "Группа", "type": "group", "description": "Группа", "icon": ""},
    {"name": "Метагруппа", "type": "meta", "description": "Метагруппа", "icon": ""},
]


def groups_url(domain_uuid, rest=""):
    return "/api/webui/authenticatiors/%s/groups/%s" % (domain_uuid, rest)


def sorted_kinds(response):
    return sorted(response.json(), key=lambda kind: kind["type"])


@pytest.mark.parametrize("language", ["en", "ru"])
@pytest.mark.parametrize("rest", ["types", "types/"])
def test_kinds_are_the_same_for_any_domain_and_language(admin_client, domain, language, rest):
    for domain_uuid in (domain.uuid, domain.uuid.upper(), "no-such-domain"):
        response = admin_client.get(groups_url(domain_uuid, rest), HTTP_ACCEPT_LANGUAGE=language)
        assert response.status_code == 200
        assert sorted_kinds(response) == KINDS


def test_kinds_take_the_managing_right(make_client, domain, django_assert_num_queries):
    assert make_client(P.AUTHENTICATOR_VIEW).get(groups_url(domain.uuid, "types")).status_code == 403
    manager = make_client(P.AUTHENTICATOR_GROUP_MANAGE)
    # sign-in and the operator's roles; no domain is looked up
    with django_assert_num_queries(2):
        assert manager.get(groups_url("no-such-domain", "types")).status_code == 200


def test_kinds_take_the_request_and_the_domain_only(admin_client):
    view = AuthGroupManagers()
    request = SimpleNamespace(user=admin_client.operator)
    assert view.get_types(request, "any").data == view.get_types(request, auth_uuid="any").data
    with pytest.raises(TypeError):
        view.get_types(request, "any", "extra")
    with pytest.raises(TypeError):
        view.get_types(request, auth_uuid="any", uuid="extra")


def description(form_class, domain):
    return form_class.guiDescription(form_class(Environment.getTempEnv(), domain))


@pytest.mark.parametrize(
    "rest, form_class",
    [
        ("gui/group", GroupUI),
        ("gui/GROUP/", GroupUI),
        ("gui/Group", GroupUI),
        ("gui/meta", MetaGroupUI),
        ("gui/META/", MetaGroupUI),
        ("gui/", MetaGroupUI),
        ("gui", MetaGroupUI),
        ("gui/unknown", MetaGroupUI),
        ("gui/groups", MetaGroupUI),
    ],
)
def test_form_is_chosen_by_the_lowered_kind(admin_client, domain, make_group, rest, form_class):
    make_group("members choose me")
    response = admin_client.get(groups_url(domain.uuid.upper(), rest))
    assert response.status_code == 200
    assert response.json() == description(form_class, domain)


def test_meta_group_form_offers_the_domains_groups(admin_client, domain, make_domain, make_group):
    own = make_group("own")
    make_group("foreign", manager=make_domain())
    fields = {field["name"]: field for field in admin_client.get(groups_url(domain.uuid, "gui/meta")).json()}
    assert list(fields) == ["name", "comments", "groups", "meta_if_any"]
    assert fields["groups"]["choices"] == [{"id": own.uuid, "text": "own"}]


@pytest.mark.parametrize("rest", ["gui/group", "gui/meta", "gui/", "gui/x"])
def test_form_of_an_unknown_domain_is_404(admin_client, db, make_domain, rest):
    capitals = make_domain(uuid="ABCDEF00-0000-0000-0000-000000000000")
    assert admin_client.get(groups_url("no-such-domain", rest)).status_code == 404
    assert admin_client.get(groups_url(capitals.uuid, rest)).status_code == 404


def test_form_takes_the_managing_right(make_client, domain):
    assert make_client(P.AUTHENTICATOR_VIEW).get(groups_url(domain.uuid, "gui/group")).status_code == 403
    manager = make_client(P.AUTHENTICATOR_GROUP_MANAGE)
    assert manager.get(groups_url(domain.uuid, "gui/group")).status_code == 200


def test_form_labels_follow_the_language(admin_client, domain):
    english = admin_client.get(groups_url(domain.uuid, "gui/group"), HTTP_ACCEPT_LANGUAGE="en").json()
    russian = admin_client.get(groups_url(domain.uuid, "gui/group"), HTTP_ACCEPT_LANGUAGE="ru").json()
    assert [field["label"] for field in english] == ["Name", "Comments"]
    assert [field["label"] for field in russian] == ["Имя", "Комментарии"]


def test_form_hook_takes_keywords_only(domain):
    view = AuthGroupManagers()
    assert view.get_gui_params(auth_uuid=domain.uuid, group_type="group", other="ignored") == description(
        GroupUI, domain
    )
    with pytest.raises(TypeError):
        view.get_gui_params(domain.uuid)


def group_form(client, domain, rest, **query):
    response = client.get(groups_url(domain.uuid, rest), query)
    assert response.status_code == 200, response.content
    return response.json()


@pytest.mark.parametrize("plain_groups", [2, 20])
def test_searched_meta_group_form_names_only_the_members(
    admin_client, domain, make_group, django_assert_num_queries, plain_groups
):
    groups = [make_group("group %02d" % number) for number in range(plain_groups)]
    meta = make_group("meta", is_meta=True, members=groups[:2])
    whole = group_form(admin_client, domain, "gui/meta")
    assert len(whole[2]["choices"]) == plain_groups
    # sign-in, the domain; with a record, the record and its member groups
    with django_assert_num_queries(2):
        new = group_form(admin_client, domain, "gui/meta", choices="search")
    with django_assert_num_queries(4):
        changed = group_form(admin_client, domain, "gui/meta", choices="search", record=meta.uuid)
    search = {"url": "/api/webui/authenticatiors/%s/groups/" % domain.uuid, "type": "group"}
    members = [{"id": group.uuid, "text": group.name} for group in groups[:2]]
    for searched, choices in ((new, []), (changed, members)):
        assert [field["name"] for field in searched] == ["name", "comments", "groups", "meta_if_any"]
        assert searched[2] == {**whole[2], "choices": choices, "search": search}
        assert [searched[index] for index in (0, 1, 3)] == [whole[index] for index in (0, 1, 3)]


def test_searched_plain_group_form_is_the_whole_form(admin_client, domain, make_group):
    group = make_group("plain")
    whole = group_form(admin_client, domain, "gui/group")
    assert group_form(admin_client, domain, "gui/group", choices="search", record=group.uuid) == whole
