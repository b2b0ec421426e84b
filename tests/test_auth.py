"""Signing in and out with tokens."""

import pytest
from django.core.cache import cache
from rest_framework.test import APIClient

from orbalt.models import AuthToken, hash_token
from tolvan.core.util.State import State

LOGIN = "/api/auth/login"


@pytest.fixture
def operator(make_user, domain):
    return make_user("op", password="correct horse", is_admin=True, is_superuser=True)


def login(client, domain="Main", username="op", password="correct horse", **extra):
    return client.post(LOGIN, {"domain": domain, "username": username, "password": password}, format="json", **extra)


def test_sign_in_gives_a_token_that_is_stored_only_as_a_hash(operator, domain):
    client = APIClient()
    response = login(client)
    assert response.status_code == 200
    key = response.json()["token"]
    (token,) = AuthToken.objects.all()
    assert token.user == operator and token.key_hash == hash_token(key) and key not in token.key_hash
    client.credentials(HTTP_AUTHORIZATION="Token " + key)
    assert client.get("/api/webui/authenticatiors/%s/groups/" % domain.uuid).status_code == 200
    operator.refresh_from_db()
    assert operator.last_access.year > 1970


@pytest.mark.parametrize(
    "fields",
    [
        {"domain": "Nowhere"},
        {"username": "nobody"},
        {"password": "wrong"},
        {"password": "Correct horse"},
        {"domain": "main"},
    ],
)
def test_every_wrong_credential_gets_the_same_401(operator, fields):
    wrong = login(APIClient(), **fields)
    reference = login(APIClient(), password="also wrong")
    assert wrong.status_code == 401
    assert wrong.json() == reference.json()
    assert wrong["WWW-Authenticate"] == "Token"


def test_inactive_users_cannot_sign_in_and_lose_their_tokens(operator, make_client):
    client = make_client(user=operator)
    operator.state = State.BLOCKED
    operator.save()
    assert login(APIClient()).status_code == 401
    assert client.get("/api/auth/logout").status_code in (401, 405)
    assert client.post("/api/auth/logout").status_code == 401


def test_same_domain_name_twice_finds_the_right_account(operator, make_domain, make_user):
    twin = make_domain("Main")
    make_user("op", manager=twin, password="other password", is_admin=True)
    assert login(APIClient(), password="other password").status_code == 200
    assert login(APIClient()).status_code == 200


@pytest.mark.parametrize("body", [[], "text", {"domain": "Main"}, {"domain": "Main", "username": "op", "password": ""}])
def test_malformed_sign_in_is_400(operator, body):
    response = APIClient().post(LOGIN, body, format="json")
    assert response.status_code == 400


def test_sign_out_ends_the_token(make_client, domain):
    client = make_client(superuser=True)
    assert client.post("/api/auth/logout").status_code == 204
    assert not AuthToken.objects.exists()
    assert client.get("/api/webui/authenticatiors/%s/groups/" % domain.uuid).status_code == 401


@pytest.mark.parametrize("header", ["Token", "Token a b", "Token nonsense", "Bearer x"])
def test_bad_token_headers_are_401(db, domain, header):
    response = APIClient().get("/api/webui/authenticatiors/%s/groups/" % domain.uuid, HTTP_AUTHORIZATION=header)
    assert response.status_code == 401


def test_expired_token_is_refused(make_client, domain, settings):
    client = make_client(superuser=True)
    settings.BROKER_TOKEN_LIFETIME = -1
    assert client.get("/api/webui/authenticatiors/%s/groups/" % domain.uuid).status_code == 401


def test_sign_in_is_rate_limited_per_address_and_per_account(operator, settings):
    client = APIClient()
    statuses = [login(client, password="wrong").status_code for _ in range(6)]
    assert statuses == [401] * 5 + [429]
    assert login(client).status_code == 429, "the right password does not lift the limit"
    # another account from another address is not affected
    assert login(APIClient(), username="nobody", REMOTE_ADDR="10.9.9.9").status_code == 401
    # many accounts from one address hit the address limit
    cache.clear()
    statuses = [login(client, username="user%d" % i).status_code for i in range(11)]
    assert statuses == [401] * 10 + [429]
