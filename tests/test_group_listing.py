"""Listing, searching and reading the groups of one domain."""

import pytest

from orbalt.api.webui.serializers import AuthGroupSerializer
from orbalt.api.webui.views.common_viewset import ChildCommonViewSet
from orbalt.api.webui.views.pellam import AuthGroupManagers
from orbalt.models import AuditEvent, UserPermission
from orbalt.rest.handlers import READ_ACTION
from tolvan.models import Group

P = UserPermission

CLASS_TEXT = (
    "list:\n"
    "Список всех доступных групп домена аутентификации.\n"
    "\n"
    "create:\n"
    "Создание группы домена аутентификации.\n"
    "Для просмотра доступных типов домена аутентификации обратитесь по следующему пути: "
    "/api/webui/authenticatiors/[uuid]/groups/types\n"
    "\n"
    "gui:\n"
    "Спецификация полей GUI определенного типа для группы домена аутентификации."
)

# name, guard, documentation text, in the order the class declares them
OPERATIONS = [
    ("get_queryset", None, None),
    ("get_serializer", None, None),
    ("retrieve", P.AUTHENTICATOR_GROUP_MANAGE, "Получить информацию о группе домена аутентификации."),
    ("gui", P.AUTHENTICATOR_GROUP_MANAGE, None),
    ("get_gui_params", None, None),
    ("create", P.AUTHENTICATOR_GROUP_MANAGE, None),
    ("perform_create", None, None),
    ("update", P.AUTHENTICATOR_GROUP_MANAGE, "Обновить группу домена аутентификации."),
    ("delete", P.AUTHENTICATOR_GROUP_MANAGE, "Удалить группу домена аутентификации."),
    ("get_types", P.AUTHENTICATOR_GROUP_MANAGE, "Получение списка доступных типов групп домена аутентификации."),
    ("get_users", P.AUTHENTICATOR_VIEW, "Получение списка пользователей группы."),
    ("get_services_pools", P.AUTHENTICATOR_VIEW, "Получение списка рабочих мест группы."),
    ("list", P.AUTHENTICATOR_VIEW, None),
]


def test_class_declares_its_attributes_and_operations_in_order():
    namespace = vars(AuthGroupManagers)
    assert AuthGroupManagers.__bases__ == (ChildCommonViewSet,)
    assert AuthGroupManagers.__doc__ == CLASS_TEXT
    assert (AuthGroupManagers.model, AuthGroupManagers.serializer_class) == (Group, AuthGroupSerializer)
    declared = [name for name, value in namespace.items() if callable(value) and not isinstance(value, type)]
    assert declared == [name for name, _, _ in OPERATIONS]
    for name, guard, text in OPERATIONS:
        operation = namespace[name]
        assert getattr(operation, "permission", None) == guard, name
        assert getattr(AuthGroupManagers, name).__doc__ == text, name


def groups_url(domain_uuid, rest=""):
    return "/api/webui/authenticatiors/%s/groups/%s" % (domain_uuid, rest)


def names(response):
    return sorted(entry["name"] for entry in response.json())


@pytest.fixture
def searchable(domain, make_domain, make_group):
    other = make_domain("Other")
    make_group("alpha", comments="first one")
    make_group("Beta Team", comments="MiXeD Case comment")
    make_group("percent", comments="100% sure")
    make_group("under_score")
    make_group("plain")
    make_group("everyone", is_meta=True, meta_if_any=True)
    make_group("alpha", manager=other, comments="percent % and team")
    return domain


@pytest.mark.parametrize(
    "search, expected",
    [
        (None, ["Beta Team", "alpha", "everyone", "percent", "plain", "under_score"]),
        ("", ["Beta Team", "alpha", "everyone", "percent", "plain", "under_score"]),
        ("ALPHA", ["alpha"]),
        ("mixed case", ["Beta Team"]),
        (" ", ["Beta Team", "alpha", "percent"]),
        ("  ", []),
        ("%", ["percent"]),
        ("_", ["under_score"]),
        ("a_b", []),
        ("nothing like it", []),
    ],
)
def test_search_matches_name_or_comments_literally(admin_client, searchable, search, expected):
    params = {} if search is None else {"search": search}
    response = admin_client.get(groups_url(searchable.uuid), params)
    assert response.status_code == 200
    assert names(response) == expected


def test_listing_shows_serialized_groups_with_their_members(admin_client, domain, make_group):
    plain = make_group("plain", comments="c")
    meta = make_group("meta", is_meta=True, members=[plain])
    response = admin_client.get(groups_url(domain.uuid))
    assert response.json() == [
        {"id": meta.uuid, "name": "meta", "comments": "", "type": "meta", "meta_if_any": False, "groups": [plain.uuid]},
        {"id": plain.uuid, "name": "plain", "comments": "c", "type": "group", "meta_if_any": False, "groups": []},
    ]
    assert not AuditEvent.objects.exists(), "a listing records no read"


def test_domain_uuid_is_lowered_before_lookup(admin_client, domain, make_domain, make_group):
    make_group("g")
    assert names(admin_client.get(groups_url(domain.uuid.upper()))) == ["g"]
    capitals = make_domain(uuid="ABCDEF00-0000-0000-0000-000000000000")
    assert admin_client.get(groups_url(capitals.uuid)).status_code == 404


@pytest.mark.parametrize("domain_uuid", ["no-such-domain", "%20", "00000000-0000-0000-0000-000000000000"])
def test_unknown_domain_is_404(admin_client, db, domain_uuid):
    assert admin_client.get(groups_url(domain_uuid)).status_code == 404


def test_paged_listing(admin_client, domain, make_group):
    for index in range(5):
        make_group("g%d" % index)
    page = admin_client.get(groups_url(domain.uuid), {"limit": 2, "offset": 1}).json()
    assert page["count"] == 5
    assert [entry["name"] for entry in page["results"]] == ["g1", "g2"]
    assert page["next"] and page["previous"]


@pytest.mark.parametrize("params", [{"limit": "x"}, {"limit": "0"}, {"offset": "-1"}, {"limit": "1.5"}])
def test_bad_paging_values_are_400(admin_client, domain, params):
    response = admin_client.get(groups_url(domain.uuid), params)
    assert response.status_code == 400
    assert list(response.json()) == list(params)


def test_bad_input_is_answered_4xx(admin_client, domain, make_group):
    make_group("g")
    assert admin_client.get(groups_url(domain.uuid), {"search": "a\x00b"}).status_code == 400
    assert admin_client.get(groups_url(domain.uuid), {"search": "x" * 10000}).status_code == 400
    assert admin_client.get(groups_url(domain.uuid + "%00")).status_code == 400


def test_retrieve_answers_the_serializer_output_and_records_one_read(make_client, make_domain, domain, make_group):
    own_domain = make_domain("Operators")
    operator = make_client(P.AUTHENTICATOR_GROUP_MANAGE, manager=own_domain, name="op")
    member = make_group("member")
    meta = make_group("meta", is_meta=True, members=[member], comments="x")
    response = operator.get(groups_url(domain.uuid.upper(), meta.uuid.upper() + "/"), {"search": "nomatch"})
    assert response.status_code == 200
    assert response.json() == {
        "id": meta.uuid,
        "name": "meta",
        "comments": "x",
        "type": "meta",
        "meta_if_any": False,
        "groups": [member.uuid],
    }
    (event,) = AuditEvent.objects.all()
    assert event.values() == ("Operators", "op", "127.0.0.1", "Group", meta.uuid, "meta", "meta", READ_ACTION)


def test_retrieve_accepts_bare_hex_and_braced_uuids(admin_client, domain, make_group):
    group = make_group("g")
    bare = group.uuid.replace("-", "")
    for form in (bare, bare.upper(), "{%s}" % group.uuid):
        assert admin_client.get(groups_url(domain.uuid, form + "/")).json()["id"] == group.uuid


@pytest.mark.parametrize("group_uuid", ["not-a-uuid", "00000000-0000-0000-0000-000000000000", "%E2%82%AC"])
def test_retrieve_of_unknown_group_is_404_without_event(admin_client, domain, group_uuid):
    assert admin_client.get(groups_url(domain.uuid, group_uuid + "/")).status_code == 404
    assert not AuditEvent.objects.exists()


def test_retrieve_never_finds_another_domains_group(admin_client, domain, make_domain, make_group):
    foreign = make_group("g", manager=make_domain())
    assert admin_client.get(groups_url(domain.uuid, foreign.uuid + "/")).status_code == 404
    assert not AuditEvent.objects.exists()


def test_patch_is_not_routed(admin_client, domain, make_group):
    group = make_group("g")
    assert admin_client.patch(groups_url(domain.uuid, group.uuid + "/"), {}, format="json").status_code == 405


@pytest.mark.parametrize("size", [10, 1000])
def test_listing_query_budget(admin_client, domain, make_group, django_assert_num_queries, size):
    from tolvan.models import Group

    Group.objects.bulk_create(Group(name="g%04d" % i, manager=domain, is_meta=i % 2 == 0) for i in range(size))
    # sign-in, the route's domain (read once for the rows and the serializer), rows, member groups
    with django_assert_num_queries(4):
        assert len(admin_client.get(groups_url(domain.uuid)).json()) == size
    # the same, plus the count of the page
    with django_assert_num_queries(5):
        assert len(admin_client.get(groups_url(domain.uuid), {"limit": 5}).json()["results"]) == 5


@pytest.mark.parametrize("members", [1, 20])
def test_retrieve_query_budget(admin_client, domain, make_group, django_assert_num_queries, members):
    meta = make_group("meta", is_meta=True, members=[make_group() for _ in range(members)])
    # sign-in, group, domain in get_serializer, member groups, audit insert
    with django_assert_num_queries(5):
        assert len(admin_client.get(groups_url(domain.uuid, meta.uuid + "/")).json()["groups"]) == members


def test_search_folds_the_case_of_every_alphabet(admin_client, domain, make_group):
    make_group("Бухгалтерия", comments="Отдел")
    make_group("Склад", comments="ОТДЕЛ ЛОГИСТИКИ")
    make_group("plain")
    assert names(admin_client.get(groups_url(domain.uuid), {"search": "БУХ"})) == ["Бухгалтерия"]
    assert names(admin_client.get(groups_url(domain.uuid), {"search": "отдел"})) == ["Бухгалтерия", "Склад"]
