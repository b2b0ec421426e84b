"""Passwords set through the API are at least 12 characters (BROKER_PASSWORD_MIN_LENGTH); passwords
set before keep working."""

import json

import pytest
from rest_framework.test import APIClient


@pytest.mark.parametrize(
    "password, status",
    [("Eleven-Ch-1", 400), ("Twelve-Chr-12", 200), ("Thirteen-Ch-13", 200)],
    ids=["11", "12", "13"],
)
def test_a_new_password_has_at_least_12_characters(admin_client, make_user, password, status):
    user = make_user("target")
    url = "/api/webui/authenticatiors/%s/users/%s/" % (user.manager.uuid, user.uuid)
    answer = admin_client.put(
        url, json.dumps({"name": "target", "password": password}), content_type="application/json"
    )
    assert answer.status_code == status, answer.content
    if status == 400:
        assert "at least 12 characters" in answer.json()


def test_a_shorter_password_set_before_still_signs_in(make_user):
    make_user("old-timer", password="short-8", is_admin=True)
    body = {"domain": "Main", "username": "old-timer", "password": "short-8"}
    assert APIClient().post("/api/auth/login", body, format="json").status_code == 200
