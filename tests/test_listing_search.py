"""One search rule for every listing: the same bound, the same refusal, the same description."""

import pytest

DOMAINS = "/api/webui/authenticatiors/"
LISTINGS = {
    "domains": DOMAINS,
    "pools": "/api/webui/pools/",
    "providers": "/api/webui/providers/",
    "groups": DOMAINS + "{domain}/groups/",
    "users": DOMAINS + "{domain}/users/",
}
SCHEMA_PATHS = [
    DOMAINS,
    "/api/webui/pools/",
    "/api/webui/providers/",
    DOMAINS + "{auth_uuid}/groups/",
    DOMAINS + "{auth_uuid}/users/",
]


def entries(answer):
    body = answer.json()
    return body["results"] if isinstance(body, dict) else body


@pytest.mark.parametrize("listing", LISTINGS)
@pytest.mark.parametrize(
    "length, status, errors",
    [
        (128, 200, None),
        (129, 400, {"search": ["At most 128 characters are allowed."]}),
        (5000, 400, {"search": ["At most 128 characters are allowed."]}),
    ],
)
def test_the_search_text_is_bounded_alike(admin_client, domain, make_group, make_pool, listing, length, status, errors):
    # a record whose name is the longest text allowed, so that the bound is seen to search as well
    name = "n" * 128
    make_group(name)
    make_pool(name)
    domain.name = name
    domain.save()
    url = LISTINGS[listing].format(domain=domain.uuid)
    answer = admin_client.get(url, {"search": "N" * length})
    assert answer.status_code == status, answer.content
    if errors is not None:
        assert answer.json() == errors
    elif listing in ("domains", "pools", "groups"):
        assert [entry["name"] for entry in entries(answer)] == [name]
    else:
        assert entries(answer) == []


def test_the_description_of_search_is_one(admin_client):
    schema = admin_client.get("/api/schema/?format=json").json()
    described = []
    for path in SCHEMA_PATHS:
        parameters = {p["name"]: p for p in schema["paths"][path]["get"]["parameters"]}
        described.append(parameters["search"])
    assert described[0]["schema"]["maxLength"] == 128
    assert all(parameter == described[0] for parameter in described), described
