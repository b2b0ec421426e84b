"""A stolen token cannot keep the account: one's own password and second factor change only with
the current password, and every route that checks a password or a code is held to the sign-in's
limits."""

import json

import pyotp
import pytest
from rest_framework.test import APIClient
from rest_framework.throttling import SimpleRateThrottle

from orbalt import second_factor
from orbalt.models import AuditEvent, AuthToken, SecondFactor
from tolvan.models import User

PASSWORD = "Owner-Knows-This-77"
NEW_PASSWORD = "Thief-Wants-This-78"
NOW = 60_000_000  # where the clock of `second_factor_on` stands
pytestmark = pytest.mark.usefixtures("second_factor_on")


@pytest.fixture
def owner(make_user, make_client):
    """An operator with user management; `thief` holds a copy of one of its tokens."""
    user = make_user("owner", password=PASSWORD, is_admin=True, is_superuser=True)
    return make_client(user=user)


@pytest.fixture
def thief(owner):
    client = APIClient()
    client.credentials(HTTP_AUTHORIZATION="Token " + AuthToken.issue(owner.operator))
    client.operator = owner.operator
    return client


def user_url(user):
    return "/api/webui/authenticatiors/%s/users/%s/" % (user.manager.uuid, user.uuid)


def change_password(client, user, **extra):
    body = {"name": user.name, "password": NEW_PASSWORD, **extra}
    return client.put(user_url(user), json.dumps(body), content_type="application/json")


def sign_in(password=PASSWORD, otp=None, username="owner"):
    body = {"domain": "Main", "username": username, "password": password}
    if otp is not None:
        body["otp"] = otp
    return APIClient().post("/api/auth/login", body, format="json")


def enrol(client, password=PASSWORD):
    secret = client.post("/api/auth/otp/", {"password": password}, format="json").json()["secret"]
    confirmed = client.post("/api/auth/otp/confirm", {"code": pyotp.TOTP(secret).generate_otp(NOW)}, format="json")
    assert confirmed.status_code == 200
    second_factor.current_step.step = NOW + 5
    return secret, confirmed.json()["recovery_codes"]


def password_is(user, password):
    return User.objects.get(pk=user.pk).check_password(password)


@pytest.mark.parametrize(
    "current, status",
    [(None, 400), ("", 400), ("Owner-Knows-This-7", 400), (PASSWORD + " ", 400), (PASSWORD, 200)],
    ids=["missing", "empty", "wrong", "with a blank", "right"],
)
def test_ones_own_password_changes_only_with_the_current_one(owner, thief, current, status):
    extra = {} if current is None else {"current_password": current}
    answer = change_password(thief, owner.operator, **extra)
    assert answer.status_code == status, answer.content
    assert password_is(owner.operator, NEW_PASSWORD) == (status == 200)
    assert password_is(owner.operator, PASSWORD) == (status != 200)
    # Refused, every session stays; changed, all but the one it was made from end.
    assert owner.get("/api/auth/me").status_code == (200 if status != 200 else 401)
    assert AuthToken.objects.filter(user=owner.operator).count() == (2 if status != 200 else 1)


def test_another_users_password_is_set_without_the_operators_own(owner, make_user):
    target = make_user("target", password="Before-Its-Change-1")
    assert change_password(owner, target).status_code == 200
    assert password_is(target, NEW_PASSWORD)


def test_a_change_of_ones_own_account_without_a_password_needs_no_current_one(owner):
    body = {"name": "owner", "comments": "still mine"}
    answer = owner.put(user_url(owner.operator), json.dumps(body), content_type="application/json")
    assert answer.status_code == 200 and User.objects.get(pk=owner.operator.pk).comments == "still mine"


@pytest.mark.parametrize("body", [{}, {"password": ""}, {"password": "a wrong one"}], ids=["none", "empty", "wrong"])
def test_a_stolen_token_cannot_enrol_a_second_factor(thief, body):
    answer = thief.post("/api/auth/otp/", body, format="json")
    assert answer.status_code == 400
    assert not SecondFactor.objects.filter(user=thief.operator).exists(), "no secret offered"
    assert sign_in().status_code == 200, "the owner still signs in with the password alone"


def test_confirming_an_enrolment_ends_every_other_session_and_is_audited(owner, thief):
    enrol(owner)
    assert thief.get("/api/auth/me").status_code == 401
    assert owner.get("/api/auth/me").status_code == 200
    assert AuditEvent.objects.filter(action=AuditEvent.OTP_ENROLLED_ACTION, object_name="owner").count() == 1
    ended = AuditEvent.objects.get(action=AuditEvent.SESSIONS_ENDED_ACTION)
    assert (ended.operator, ended.object_type) == ("owner", "others")


@pytest.mark.parametrize(
    "body",
    [{"code": "recovery"}, {"password": "wrong", "code": "recovery"}, {"password": PASSWORD, "code": "12345-67890"}],
    ids=["no password", "wrong password", "wrong code"],
)
def test_turning_the_factor_off_takes_the_password_and_a_code(owner, body):
    _, codes = enrol(owner)
    body = {**body, "code": codes[0] if body["code"] == "recovery" else body["code"]}
    answer = owner.delete("/api/auth/otp/", body, format="json")
    assert answer.status_code == 400
    assert SecondFactor.objects.filter(user=owner.operator, active=True).exists()


# Each route that checks a password or a code, with a wrong and a right attempt of the owner's
# account: (a wrong attempt, a right attempt), each given the owner's client and its secret.
def wrong_sign_in(owner, secret):
    return sign_in(password="guess")


def right_sign_in(owner, secret):
    return sign_in(otp=pyotp.TOTP(secret).generate_otp(second_factor.current_step()) if secret else None)


def wrong_own_password(owner, secret):
    return change_password(owner, owner.operator, current_password="guess")


def right_own_password(owner, secret):
    return change_password(owner, owner.operator, current_password=PASSWORD)


def wrong_enrolment(owner, secret):
    return owner.post("/api/auth/otp/", {"password": "guess"}, format="json")


def right_enrolment(owner, secret):
    return owner.post("/api/auth/otp/", {"password": PASSWORD}, format="json")


def wrong_confirmation(owner, secret):
    return owner.post("/api/auth/otp/confirm", {"code": "000000"}, format="json")


def right_confirmation(owner, secret):
    secret, _ = second_factor.start_enrolment(owner.operator)  # offered before the failures
    return owner.post("/api/auth/otp/confirm", {"code": pyotp.TOTP(secret).generate_otp(NOW)}, format="json")


def wrong_removal_code(owner, secret):
    return owner.delete("/api/auth/otp/", {"password": PASSWORD, "code": "000000"}, format="json")


def wrong_removal_password(owner, secret):
    return owner.delete("/api/auth/otp/", {"password": "guess", "code": "000000"}, format="json")


def right_removal(owner, secret):
    code = pyotp.TOTP(secret).generate_otp(second_factor.current_step())
    return owner.delete("/api/auth/otp/", {"password": PASSWORD, "code": code}, format="json")


def password_required(owner, secret):
    """The right password of an account with a factor, without its code: the answer asks for it."""
    answer = sign_in()
    assert answer.json().get("otp_required") is True
    return answer


ROUTES = {
    "sign-in": (wrong_sign_in, right_sign_in, False, 401),
    "own password change": (wrong_own_password, right_own_password, False, 400),
    "enrolment": (wrong_enrolment, right_enrolment, False, 400),
    "confirmation": (wrong_confirmation, right_confirmation, False, 400),
    "removal, wrong code": (wrong_removal_code, right_removal, True, 400),
    "removal, wrong password": (wrong_removal_password, right_removal, True, 400),
    "sign-in asking for the code": (password_required, right_sign_in, True, 401),
}


@pytest.mark.parametrize("wrong, right, enrolled, refused", ROUTES.values(), ids=ROUTES.keys())
def test_every_check_is_limited_as_the_sign_in_is(owner, hashings, wrong, right, enrolled, refused):
    secret = enrol(owner)[0] if enrolled else None
    # Five failures of an account from one address are its limit (BROKER_LOGIN_FAILURE_RATE).
    assert [wrong(owner, secret).status_code for _ in range(5)] == [refused] * 5
    hashed = len(hashings)
    held_back = right(owner, secret)
    assert held_back.status_code == 429 and int(held_back["Retry-After"]) > 0, held_back.content
    assert len(hashings) == hashed, "refused before any check"
    # They are the sign-in's own limits: the owner's sign-in from that address is held back too.
    assert sign_in().status_code == 429
    assert AuditEvent.objects.filter(action=AuditEvent.SIGN_IN_THROTTLED_ACTION, operator="owner").exists()


def test_25_wrong_codes_on_the_removal_route_reach_429(owner):
    enrol(owner)
    answers = [
        owner.delete("/api/auth/otp/", {"password": PASSWORD, "code": "%06d" % n}, format="json").status_code
        for n in range(25)
    ]
    assert answers == [400] * 5 + [429] * 20
    assert SecondFactor.objects.filter(user=owner.operator, active=True).exists()
    assert owner.get("/api/auth/me").status_code == 200, "the failures do not end the session"


@pytest.mark.parametrize("route", ["enrolment", "own password change"])
def test_past_the_deployment_bound_the_routes_check_nothing(owner, hashings, monkeypatch, settings, route):
    settings.BROKER_LOGIN_CHECK_DEVICE_SHARE = 0
    monkeypatch.setitem(SimpleRateThrottle.THROTTLE_RATES, "login_checks", "1/hour")
    assert sign_in().status_code == 200, "the check of this hour"
    hashed = len(hashings)
    answer = (right_enrolment if route == "enrolment" else right_own_password)(owner, None)
    assert answer.status_code == 429
    assert len(hashings) == hashed
