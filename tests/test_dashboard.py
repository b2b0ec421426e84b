"""The dashboard: its cards and their masked links, the users chart, validation and the query budget."""

import copy
import logging
import types

import pytest
from django.db import connection
from django.test.utils import CaptureQueriesContext
from django.urls import NoReverseMatch, include, path
from rest_framework.exceptions import ValidationError
from rest_framework.test import APIRequestFactory, force_authenticate
from rest_framework.views import APIView

from orbalt.api.permissions import AccessPermission
from orbalt.api.webui.serializers import DashboardSerializer
from orbalt.api.webui.views.dashboard import Dashboard, available_url
from orbalt.models import UserPermission
from tolvan.core.util.State import State
from tolvan.models import Authenticator, DeployedService, Group, Provider, Service, User, UserService

P = UserPermission
DASHBOARD = "/api/webui/dashboard/"
WORKPLACES, PROVIDERS, DOMAINS = "/admin2/workplaces/", "/admin2/providers/", "/admin2/auth-domains/"
NOT_VALIDATED = "Not validate dashboard data"


def notification(name, label, icon, count=0):
    return {"name": name, "label": label, "count": count, "icon": icon, "href": ""}


EMPTY_DOCUMENT = {
    "aggregate_card": [
        {
            "label": "Рабочие места",
            "count": 0,
            "url": WORKPLACES,
            "icon": "pficon pficon-virtual-machine",
            "notifications": [
                notification("assigned", "Назначенные рабочие места", "pficon pficon-users"),
                notification("cached", "Кешированные рабочие места", "fa fa-database"),
                notification("error", "Ошибки", "pficon pficon-error-circle-o"),
            ],
        },
        {
            "label": "Поставщики ресурсов",
            "count": 0,
            "url": PROVIDERS,
            "icon": "pficon pficon-server-group",
            "notifications": [
                notification("active", "Активные", "pficon pficon-ok"),
                notification("maintenance", "Техобслуживание", "pficon pficon-maintenance"),
                notification("templates", "Шаблоны", "pficon pficon-template"),
            ],
        },
        {
            "label": "Фонды рабочих мест",
            "count": 0,
            "url": WORKPLACES,
            "icon": "pficon pficon-resource-pool",
            "notifications": [
                notification("active", "Активные", "pficon pficon-ok"),
                notification("restrained", "Ограниченные", "pficon pficon-warning-triangle-o"),
            ],
        },
        {
            "label": "Домены аутентификации",
            "count": 0,
            "url": DOMAINS,
            "icon": "fa fa-shield",
            "notifications": [
                notification("users", "Пользователи", "pficon pficon-users"),
                notification("groups", "Группы", "fa fa-object-group"),
            ],
        },
    ],
    "charts": [
        {
            "id": "users",
            "type": "single-metric",
            "title": "Распределение пользователей",
            "count": 0,
            "description": {"line1": "&nbsp;", "line2": "Всего"},
            "chart": {"type": "relationships", "units": "", "title": "Всего", "count": 0, "data": []},
        }
    ],
    "utilization_bar": {},
}

CARDS = ("workplaces", "providers", "pools", "domains")


def compute(user=None, **route_args):
    """The view's answer to `user`; by default a superuser that is in no table, so counts start at 0."""
    if user is None:
        user = User(name="root", is_admin=True, is_superuser=True, state=State.ACTIVE)
    request = APIRequestFactory().get(DASHBOARD)
    force_authenticate(request, user=user)
    return Dashboard.as_view()(request, **route_args)


def card(document, name):
    """A card's count and its sub-counters by name."""
    record = document["aggregate_card"][CARDS.index(name)]
    return record["count"], {entry["name"]: entry["count"] for entry in record["notifications"]}


def data_points(document):
    return [(point["label"], point["value"]) for point in document["charts"][0]["chart"]["data"]]


def fill_domain(name, users=0, groups=0, **user_fields):
    domain = Authenticator.objects.create(name=name)
    User.objects.bulk_create(User(name="u%d" % i, manager=domain, **user_fields) for i in range(users))
    Group.objects.bulk_create(Group(name="g%d" % i, manager=domain) for i in range(groups))
    return domain


def error_lines(caplog):
    return [(r.name, r.getMessage()) for r in caplog.records if r.levelno >= logging.ERROR]


# ---- the view and its guard -----------------------------------------------------------------


def test_dashboard_is_an_api_view_open_to_administrators():
    assert issubclass(Dashboard, APIView)
    assert Dashboard.__doc__ == "View to list dashboard data."
    assert type(Dashboard.permission_classes) is list
    assert Dashboard.permission_classes == [AccessPermission]


def test_empty_database_gives_the_whole_document_with_zeros(db, caplog):
    response = compute()
    assert response.status_code == 200
    assert response.data == EMPTY_DOCUMENT
    assert compute(format="json").data == EMPTY_DOCUMENT
    assert error_lines(caplog) == []


def test_route_answers_json(admin_client):
    response = admin_client.get(DASHBOARD)
    assert response.status_code == 200
    assert response["Content-Type"] == "application/json"
    assert set(response.json()) == {"aggregate_card", "charts", "utilization_bar"}
    assert card(response.json(), "domains") == (1, {"users": 1, "groups": 0})


def test_refused_operators_are_answered_before_anything_is_counted(client, make_client, django_assert_num_queries):
    with django_assert_num_queries(0):
        assert client.get(DASHBOARD).status_code == 401
    not_admin = make_client(*P, is_admin=False)
    with django_assert_num_queries(2):  # the sign-in, the audit entry of the refusal
        assert not_admin.get(DASHBOARD).status_code == 403


@pytest.mark.parametrize("method", ["post", "put", "patch", "delete"])
def test_only_get_is_served(admin_client, django_assert_num_queries, method):
    with django_assert_num_queries(1):  # the sign-in
        response = getattr(admin_client, method)(DASHBOARD, {"aggregate_card": []}, format="json")
    assert response.status_code == 405


def test_metadata_answer_describes_the_view_without_counting(admin_client, django_assert_num_queries):
    with django_assert_num_queries(1):  # the sign-in
        response = admin_client.options(DASHBOARD)
    assert response.status_code == 200
    assert response.json()["description"] == "View to list dashboard data."


# ---- link masking ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    "permissions, superuser, urls",
    [
        ((), False, ["#", "#", "#", "#"]),
        ((P.AUTHENTICATOR_GROUP_MANAGE, P.AUTHENTICATOR_USER_MANAGE, P.USER_ROLES_MANAGE), False, ["#"] * 4),
        ((P.PROVIDER_VIEW,), False, ["#", PROVIDERS, "#", "#"]),
        ((P.DEPLOYED_SERVICE_VIEW,), False, [WORKPLACES, "#", WORKPLACES, "#"]),
        ((P.AUTHENTICATOR_VIEW,), False, ["#", "#", "#", DOMAINS]),
        (
            (P.DEPLOYED_SERVICE_VIEW, P.PROVIDER_VIEW, P.AUTHENTICATOR_VIEW),
            False,
            [WORKPLACES, PROVIDERS, WORKPLACES, DOMAINS],
        ),
        ((), True, [WORKPLACES, PROVIDERS, WORKPLACES, DOMAINS]),
    ],
)
def test_rights_mask_only_the_card_links(make_client, make_pool, make_group, permissions, superuser, urls):
    pool = make_pool()
    UserService.objects.create(deployed_service=pool, state=State.USABLE, src_ip="10.0.0.7")
    make_group()
    document = make_client(*permissions, superuser=superuser).get(DASHBOARD).json()
    assert [record["url"] for record in document["aggregate_card"]] == urls
    assert [card(document, name) for name in CARDS] == [
        (1, {"assigned": 1, "cached": 0, "error": 0}),
        (1, {"active": 1, "maintenance": 0, "templates": 1}),
        (1, {"active": 1, "restrained": 0}),
        (1, {"users": 1, "groups": 1}),
    ]


class AnsweringUser:
    def __init__(self, answer):
        self.answer = answer
        self.calls = []

    def has_perm(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.answer


@pytest.mark.parametrize(
    "answer, shown",
    [
        (True, True),
        (1, True),
        ("no", True),
        ([0], True),
        (False, False),
        (0, False),
        ("", False),
        (None, False),
        ([], False),
    ],
)
def test_available_url_asks_once_and_masks_on_any_false_answer(answer, shown):
    url = "".join(["/admin2/", "providers/"])
    user = AnsweringUser(answer)
    result = available_url(url, user, P.PROVIDER_VIEW)
    if shown:
        assert result is url
    else:
        assert result == "#"
    assert user.calls == [((P.PROVIDER_VIEW,), {})]


def test_available_url_takes_three_required_arguments_by_position_or_name():
    user = AnsweringUser(True)
    assert available_url(perm=P.PROVIDER_VIEW, url="/x/", user=user) == "/x/"
    assert available_url("/x/", user, perm=P.PROVIDER_VIEW) == "/x/"
    for arguments, keywords in [(("/x/", user), {}), ((), {"url": "/x/", "perm": "p"}), (("/x/", user, "p", "q"), {})]:
        with pytest.raises(TypeError):
            available_url(*arguments, **keywords)
    assert len(user.calls) == 2


def test_routes_are_reversed_for_masked_links_too(make_user, settings):
    front_end = [
        path("workplaces/", lambda r: None, name="workplaces"),
        path("auth-domains/", lambda r: None, name="auth_domains"),
    ]
    urls_without_providers = types.ModuleType("urls_without_providers")
    urls_without_providers.urlpatterns = [path("admin2/", include((front_end, "admin2")))]
    settings.ROOT_URLCONF = urls_without_providers
    with pytest.raises(NoReverseMatch):
        compute(make_user(is_admin=True))


# ---- the workplaces, providers, pools and domains cards -------------------------------------


@pytest.mark.parametrize(
    "state, src_ip, expected",
    [
        (State.USABLE, "", (1, {"assigned": 0, "cached": 1, "error": 0})),
        (State.USABLE, "10.0.0.7", (1, {"assigned": 1, "cached": 0, "error": 0})),
        (State.USABLE, " ", (1, {"assigned": 1, "cached": 0, "error": 0})),
        (State.ERROR, "", (0, {"assigned": 0, "cached": 0, "error": 1})),
        (State.ERROR, "10.0.0.7", (0, {"assigned": 0, "cached": 0, "error": 1})),
        (State.PREPARING, "10.0.0.7", (0, {"assigned": 0, "cached": 0, "error": 0})),
        (State.ACTIVE, "", (0, {"assigned": 0, "cached": 0, "error": 0})),
        (State.REMOVED, "", (0, {"assigned": 0, "cached": 0, "error": 0})),
    ],
)
def test_workplaces_card_tells_workplaces_apart_by_state_and_address(make_pool, state, src_ip, expected):
    UserService.objects.create(deployed_service=make_pool(), state=state, src_ip=src_ip)
    assert card(compute().data, "workplaces") == expected


def test_workplace_counters_add_up_over_many_services(make_pool):
    pool = make_pool()
    for state, src_ip, times in [
        (State.USABLE, "", 2),
        (State.USABLE, "h", 3),
        (State.ERROR, "", 4),
        (State.REMOVED, "h", 5),
    ]:
        UserService.objects.bulk_create(
            UserService(deployed_service=pool, state=state, src_ip=src_ip) for _ in range(times)
        )
    assert card(compute().data, "workplaces") == (5, {"assigned": 3, "cached": 2, "error": 4})


def test_providers_card_counts_maintenance_and_the_services_of_every_provider(db):
    for name, maintenance, services in [("a", False, 1), ("b", False, 0), ("m", True, 2)]:
        provider = Provider.objects.create(name=name, maintenance_mode=maintenance)
        for index in range(services):
            Service.objects.create(name="%s%d" % (name, index), provider=provider)
    assert card(compute().data, "providers") == (3, {"active": 2, "maintenance": 1, "templates": 3})


def test_maintenance_is_the_truth_of_each_providers_answer(db, monkeypatch):
    answers = {"a": "yes", "b": 0, "c": [], "d": 2}
    Provider.objects.bulk_create(Provider(name=name) for name in answers)
    monkeypatch.setattr(Provider, "isInMaintenance", lambda provider: answers[provider.name])
    assert card(compute().data, "providers") == (4, {"active": 2, "maintenance": 2, "templates": 0})


def test_pools_card_counts_pools_of_every_state_and_restraint_on_its_own(make_pool):
    errors = [State.ERROR] * 3
    make_pool(state=State.ACTIVE, services=errors)
    make_pool(state=State.ACTIVE, services=errors[:2])
    make_pool(state=State.INACTIVE, services=errors)
    make_pool(state=State.REMOVED)
    assert card(compute().data, "pools") == (4, {"active": 2, "restrained": 2})


@pytest.mark.parametrize(
    "users_per_domain, groups_per_domain, expected",
    [
        ([2, 1], [0, 0], (2, {"users": 3, "groups": 0})),
        ([1, 0, 0], [2, 0, 1], (3, {"users": 1, "groups": 3})),
    ],
)
def test_domains_card_counts_over_every_domain(db, users_per_domain, groups_per_domain, expected):
    for index, (users, groups) in enumerate(zip(users_per_domain, groups_per_domain, strict=True)):
        fill_domain("d%d" % index, users, groups)
    assert card(compute().data, "domains") == expected


# ---- the users chart ------------------------------------------------------------------------


@pytest.mark.parametrize(
    "domains, expected_points",
    [
        ([("B", 0), ("A", 3)], [("A", 3), ("B", 0)]),
        ([("same", 1), ("same", 2)], [("same", 1), ("same", 2)]),
        ([("  padded  ", 1), ("", 0)], [("", 0), ("  padded  ", 1)]),
    ],
)
def test_chart_has_one_point_a_domain_in_domain_order(db, domains, expected_points):
    for name, users in domains:
        fill_domain(name, users)
    document = compute().data
    total = sum(users for _, users in domains)
    assert data_points(document) == expected_points
    assert document["charts"][0]["count"] == document["charts"][0]["chart"]["count"] == total


def test_each_domains_users_are_counted_by_djangos_own_query_in_domain_order(db):
    domains = [fill_domain(name, users) for name, users in (("c", 2), ("a", 0), ("b", 5))]
    with CaptureQueriesContext(connection) as captured:
        document = compute().data
    sent = [query["sql"] for query in captured if "manager_id" in query["sql"]]
    djangos = []
    for domain in sorted(domains, key=lambda domain: domain.name):
        with CaptureQueriesContext(connection) as counted:
            domain.users.count()
        djangos += [query["sql"] for query in counted]
    assert data_points(document) == [("a", 0), ("b", 5), ("c", 2)]
    assert sent == djangos


def test_a_count_whose_key_is_not_told_apart_among_its_parameters_is_made_by_django_each_time(db, monkeypatch):
    fill_domain("a", 2)
    fill_domain("b", 3)
    # The domain's key twice among the parameters: which of them is the domain's cannot be told.
    monkeypatch.setattr(
        Authenticator, "users", property(lambda d: User.objects.filter(manager=d, manager_id__lte=d.pk))
    )
    with CaptureQueriesContext(connection) as captured:
        document = compute().data
    assert data_points(document) == [("a", 2), ("b", 3)]
    assert len([query for query in captured if "manager_id" in query["sql"]]) == 2


def test_chart_tile_counts_all_users_not_the_points(db, monkeypatch):
    domain = fill_domain("A", 1, is_admin=True)
    User.objects.create(name="plain", manager=domain)
    monkeypatch.setattr(Authenticator, "users", property(lambda d: User.objects.filter(manager=d, is_admin=True)))
    document = compute().data
    assert data_points(document) == [("A", 1)]
    assert document["charts"][0]["count"] == document["charts"][0]["chart"]["count"] == 2


# ---- errors while counting ------------------------------------------------------------------


def test_a_failing_broker_method_ends_the_request(make_pool, monkeypatch):
    make_pool()

    def broken(provider):
        raise RuntimeError("provider unreachable")

    monkeypatch.setattr(Provider, "isInMaintenance", broken)
    with pytest.raises(RuntimeError, match="provider unreachable"):
        compute()


# ---- validation -----------------------------------------------------------------------------


def filled_document():
    document = copy.deepcopy(EMPTY_DOCUMENT)
    document["charts"][0]["chart"]["data"] = [{"label": " A ", "value": 3}, {"label": "", "value": 0}]
    return document


def test_serializer_accepts_the_document_as_it_stands(db):
    serializer = DashboardSerializer(data=filled_document())
    assert serializer.is_valid(True)
    assert serializer.validated_data == filled_document()


def drop(key):
    return lambda document: document.pop(key)


def put(value, *keys):
    def change(document):
        for key in keys[:-1]:
            document = document[key]
        document[keys[-1]] = value

    return change


@pytest.mark.parametrize(
    "malform, error_path",
    [
        (drop("charts"), ("charts",)),
        (put("many", "aggregate_card", 0, "count"), ("aggregate_card", 0, "count")),
        (put(None, "aggregate_card", 3, "url"), ("aggregate_card", 3, "url")),
        (put({}, "aggregate_card", 1, "notifications"), ("aggregate_card", 1, "notifications")),
        (put(None, "aggregate_card", 2, "notifications", 1, "href"), ("aggregate_card", 2, "notifications", 1, "href")),
        (put("line", "charts", 0, "description"), ("charts", 0, "description")),
        (put([{"label": "A"}], "charts", 0, "chart", "data"), ("charts", 0, "chart", "data", 0, "value")),
        (put([], "utilization_bar"), ("utilization_bar",)),
    ],
)
def test_serializer_rejects_a_malformed_document(db, malform, error_path):
    document = filled_document()
    malform(document)
    assert not DashboardSerializer(data=copy.deepcopy(document)).is_valid()
    with pytest.raises(ValidationError) as raised:
        DashboardSerializer(data=document).is_valid(True)
    errors = raised.value.detail
    for key in error_path:
        errors = errors[key]
    assert errors


def test_rejected_document_is_answered_400_with_the_details(admin_client, monkeypatch, caplog):
    def refuse(serializer, value):
        raise ValidationError("no bar today")

    monkeypatch.setattr(DashboardSerializer, "validate_utilization_bar", refuse, raising=False)
    response = admin_client.get(DASHBOARD)
    assert response.status_code == 400
    assert response.json() == {"utilization_bar": ["no bar today"]}
    assert error_lines(caplog) == []


def test_validation_answering_false_is_logged_once_and_still_answered(admin_client, monkeypatch, caplog):
    calls = []

    def quietly_invalid(serializer, *args, **kwargs):
        calls.append((args, kwargs))
        serializer._validated_data = {"aggregate_card": []}
        serializer._errors = {"charts": ["broken"]}
        return False

    monkeypatch.setattr(DashboardSerializer, "is_valid", quietly_invalid)
    response = admin_client.get(DASHBOARD)
    assert response.status_code == 200
    assert response.json() == {"aggregate_card": []}
    assert calls == [((True,), {})]
    assert error_lines(caplog) == [("root", NOT_VALIDATED)]


# ---- query budget ---------------------------------------------------------------------------


@pytest.mark.parametrize("size", [2, 50])
def test_query_budget(make_client, django_assert_num_queries, size):
    operator = make_client(P.DEPLOYED_SERVICE_VIEW, P.PROVIDER_VIEW, P.AUTHENTICATOR_VIEW)
    domains = [operator.operator.manager] + Authenticator.objects.bulk_create(
        Authenticator(name="domain%03d" % i) for i in range(size - 1)
    )
    providers = Provider.objects.bulk_create(
        Provider(name="p%03d" % i, maintenance_mode=i % 2 == 0) for i in range(size)
    )
    services = Service.objects.bulk_create(Service(name="s%03d" % i, provider=p) for i, p in enumerate(providers))
    pools = DeployedService.objects.bulk_create(
        DeployedService(name="pool%03d" % i, service=s) for i, s in enumerate(services)
    )
    UserService.objects.bulk_create(
        UserService(deployed_service=pool, state=state, src_ip=src_ip)
        for pool in pools
        for state, src_ip in [
            (State.USABLE, ""),
            (State.USABLE, "h"),
            (State.ERROR, ""),
            (State.ERROR, ""),
            (State.ERROR, ""),
        ]
    )
    users = User.objects.bulk_create(User(name="u%04d" % i, manager=domains[i % size]) for i in range(3 * size))
    groups = Group.objects.bulk_create(Group(name="g%04d" % i, manager=domains[i % size]) for i in range(2 * size))
    groups[0].users.set(users)
    # sign-in, the operator's roles (once for the four links), four workplace counts, providers count and
    # load, services count, pools count, restrained pools, active pools count, domains count, users count,
    # groups count, domains load; then one users count per domain
    with django_assert_num_queries(16 + size):
        response = operator.get(DASHBOARD)
    document = response.json()
    assert [card(document, name)[0] for name in CARDS] == [2 * size, size, size, size]
    assert card(document, "pools")[1] == {"active": size, "restrained": size}
    assert len(data_points(document)) == size
    assert sum(value for _, value in data_points(document)) == 3 * size + 1
