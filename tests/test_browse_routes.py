"""Read routes of the administration front end: who is signed in, and the domain, pool and provider listings."""

import datetime

import pytest
from django.conf import settings

from orbalt.models import UserPermission as P
from tolvan.core.ui.images import DEFAULT_THUMB_BASE64
from tolvan.core.util.State import State
from tolvan.models import Provider, Service, User, UserService

ME = "/api/auth/me"
DOMAINS = "/api/webui/authenticatiors/"
POOLS = "/api/webui/pools/"
PROVIDERS = "/api/webui/providers/"


def test_me_names_the_operator_and_its_codes(make_client):
    client = make_client(P.AUTHENTICATOR_VIEW, P.PROVIDER_VIEW, name="anna", real_name="Anna P")
    me = client.get(ME).json()
    token = client.operator.tokens.get()
    expires = token.created + datetime.timedelta(seconds=settings.BROKER_TOKEN_LIFETIME)
    assert datetime.datetime.fromisoformat(me.pop("token_expires")) == expires
    assert me == {
        "domain": "Main",
        "domain_id": client.operator.manager.uuid,
        "id": client.operator.uuid,
        "name": "anna",
        "real_name": "Anna P",
        "is_admin": True,
        "is_superuser": False,
        "permissions": ["authenticator_view", "provider_view"],
        "otp_active": False,
        "otp_required": False,
    }
    assert client.get(ME + "/").status_code == 200


def test_me_of_a_superuser_holds_every_code_and_a_plain_user_is_answered_too(make_client):
    assert make_client(superuser=True).get(ME).json()["permissions"] == [str(code) for code in P]
    plain = make_client(is_admin=False).get(ME).json()
    assert (plain["is_admin"], plain["permissions"]) == (False, [])


def test_me_without_a_token_is_401(client, db):
    assert client.get(ME).status_code == 401


@pytest.mark.parametrize("roles", [1, 4])
def test_me_query_budget(make_client, make_role, django_assert_num_queries, roles):
    client = make_client(P.AUTHENTICATOR_VIEW)
    client.operator.roles.add(*[make_role(P.PROVIDER_VIEW) for _ in range(roles)])
    # the token with its user and domain, the roles' codes, then whether it has a second factor
    with django_assert_num_queries(3):
        assert client.get(ME).status_code == 200


@pytest.mark.parametrize(
    "url, permission",
    [(DOMAINS, P.AUTHENTICATOR_VIEW), (POOLS, P.DEPLOYED_SERVICE_VIEW), (PROVIDERS, P.PROVIDER_VIEW)],
)
def test_listings_need_their_permission(make_client, url, permission):
    others = [code for code in P if code != permission]
    assert make_client(*others).get(url).status_code == 403
    assert make_client(permission, is_admin=False).get(url).status_code == 403
    assert make_client(permission).get(url).status_code == 200


def test_domains_with_counts_search_and_paging(admin_client, make_domain, make_user, make_group):
    head = make_domain("Head office")
    make_domain("Branch")
    for _ in range(3):
        make_user(manager=head)
    make_group(manager=head)
    page = admin_client.get(DOMAINS, {"limit": 2}).json()
    # the operator's own domain "Main" is there too
    assert page["count"] == 3 and [d["name"] for d in page["results"]] == ["Branch", "Head office"]
    assert page["results"][1] == {
        "id": head.uuid,
        "name": "Head office",
        "comments": "",
        "users_count": 3,
        "groups_count": 1,
    }
    assert page["results"][0]["users_count"] == 0 and page["results"][0]["groups_count"] == 0
    assert [d["name"] for d in admin_client.get(DOMAINS, {"search": "OFF"}).json()["results"]] == ["Head office"]
    assert [d["name"] for d in admin_client.get(DOMAINS, {"offset": 2}).json()["results"]] == ["Main"]


@pytest.mark.parametrize(
    "params", [{"limit": "x"}, {"offset": "-1"}, {"search": "a" * 129}], ids=["limit", "offset", "search"]
)
@pytest.mark.parametrize("url", [DOMAINS, POOLS, PROVIDERS])
def test_bad_paging_or_search_is_400(admin_client, url, params):
    response = admin_client.get(url, params)
    assert response.status_code == 400 and list(response.json()) == list(params)


def test_pools_state_restrained_and_counts(admin_client, make_pool, make_image, settings):
    settings.BROKER_RESTRAINT_ERRORS = 2
    image = make_image("aW1n")
    ok = make_pool("Alpha", image=image, services=[State.USABLE, State.USABLE, State.PREPARING, State.REMOVED])
    make_pool("Beta", state=State.INACTIVE, services=[State.ERROR, State.ERROR, State.USABLE])
    results = admin_client.get(POOLS).json()["results"]
    assert results[0] == {
        "id": ok.uuid,
        "name": "Alpha",
        "state": "A",
        "state_name": "Active",
        "service": ok.service.name,
        "provider": ok.service.provider.name,
        "thumb": "aW1n",
        "restrained": False,
        "user_services_count": 3,
        "usable_count": 2,
        "error_count": 0,
    }
    beta = results[1]
    assert (beta["state"], beta["restrained"], beta["user_services_count"], beta["error_count"], beta["thumb"]) == (
        "I",
        True,
        1,
        2,
        DEFAULT_THUMB_BASE64,
    )


def test_providers_maintenance_and_counts(admin_client, make_pool):
    lab = Provider.objects.create(name="Lab", maintenance_mode=True)
    service = Service.objects.create(name="tpl", provider=lab)
    Service.objects.create(name="tpl2", provider=lab)
    make_pool(service=service)
    make_pool(service=service)
    Provider.objects.create(name="Empty")
    results = admin_client.get(PROVIDERS, {"search": "a"}).json()["results"]
    assert results == [{"id": lab.uuid, "name": "Lab", "maintenance": True, "services_count": 2, "pools_count": 2}]
    assert admin_client.get(PROVIDERS).json()["count"] == 2


@pytest.mark.parametrize("size", [1, 6])
def test_listings_query_budget_is_flat(
    admin_client, make_domain, make_user, make_group, make_pool, django_assert_num_queries, size
):
    for _ in range(size):
        domain = make_domain()
        make_user(manager=domain)
        make_group(manager=domain)
        pool = make_pool(services=[State.USABLE, State.ERROR])
        UserService.objects.create(deployed_service=pool, state=State.USABLE, user=User.objects.first())
    # the token, then the page's count and its rows (the superuser's codes need no query)
    for url in (DOMAINS, POOLS, PROVIDERS):
        with django_assert_num_queries(3):
            page = admin_client.get(url).json()
        assert len(page["results"]) >= size


def test_one_domain_by_its_uuid_in_any_case(make_client, make_domain, make_user, django_assert_num_queries):
    head = make_domain("Head office")
    make_user(manager=head)
    client = make_client(P.AUTHENTICATOR_VIEW)
    with django_assert_num_queries(3):  # the token, the codes, the domain with its counts
        answer = client.get(DOMAINS + head.uuid.upper() + "/").json()
    assert answer == {"id": head.uuid, "name": "Head office", "comments": "", "users_count": 1, "groups_count": 0}
    assert client.get(DOMAINS + "nope").status_code == 404
    assert make_client(P.PROVIDER_VIEW).get(DOMAINS + head.uuid).status_code == 403
