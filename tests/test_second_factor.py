"""Two-factor sign-in: enrolment, sign-in with a code, recovery codes, removal and the policy."""

import pyotp
import pytest
from rest_framework.test import APIClient

from orbalt import second_factor
from orbalt.models import AuditEvent, AuthToken, RecoveryCode, SecondFactor, UserPermission

LOGIN = "/api/auth/login"
PASSWORD = "correct horse"
NOW = 60_000_000  # where the clock of `second_factor_on` stands
ENROLLED = NOW - 10  # the step at which the tests' operators confirm their secret
pytestmark = pytest.mark.usefixtures("second_factor_on")


def code_at(secret, step=NOW):
    return pyotp.TOTP(secret).generate_otp(step)


@pytest.fixture
def operator(make_client, make_user):
    user = make_user("op", password=PASSWORD, is_admin=True)
    return make_client(user=user)


def enrol(client):
    """Enrol the client's operator, some steps before now: its secret and recovery codes."""
    if not client.operator.password:
        client.operator.set_password(PASSWORD)
        client.operator.save()
    secret = client.post("/api/auth/otp/", {"password": PASSWORD}, format="json").json()["secret"]
    second_factor.current_step.step = ENROLLED
    answer = client.post("/api/auth/otp/confirm", {"code": code_at(secret, ENROLLED)}, format="json")
    second_factor.current_step.step = NOW
    assert answer.status_code == 200, answer.content
    return secret, answer.json()["recovery_codes"]


def login(otp=None, username="op", password=PASSWORD):
    body = {"domain": "Main", "username": username, "password": password}
    if otp is not None:
        body["otp"] = otp
    return APIClient().post(LOGIN, body, format="json")


def test_enrolment_offers_a_secret_that_a_first_code_activates(operator):
    answer = operator.post("/api/auth/otp/", {"password": PASSWORD}, format="json")
    assert answer.status_code == 200
    secret, uri = answer.json()["secret"], answer.json()["uri"]
    assert uri.startswith("otpauth://totp/") and "issuer=Broker%20administration" in uri and "op%40Main" in uri
    # Stored encrypted: the database alone does not give the secret away.
    stored = SecondFactor.objects.get(user=operator.operator)
    assert secret not in stored.encrypted_secret and not stored.active

    wrong = operator.post("/api/auth/otp/confirm", {"code": code_at(secret, NOW + 5)}, format="json")
    assert wrong.status_code == 400
    assert not SecondFactor.objects.get(user=operator.operator).active

    confirmed = operator.post("/api/auth/otp/confirm", {"code": code_at(secret)}, format="json")
    codes = confirmed.json()["recovery_codes"]
    assert confirmed.status_code == 200 and len(set(codes)) == 10
    assert SecondFactor.objects.get(user=operator.operator).active
    hashes = set(RecoveryCode.objects.values_list("code_hash", flat=True))
    assert len(hashes) == 10 and not hashes & set(codes)
    assert operator.get("/api/auth/me").json()["otp_active"] is True
    assert AuditEvent.objects.filter(action=AuditEvent.OTP_ENROLLED_ACTION, object_name="op").count() == 1
    # Active: a new secret is not offered until it is turned off.
    assert operator.post("/api/auth/otp/", {"password": PASSWORD}, format="json").status_code == 409


def test_without_the_key_the_feature_is_off(operator, settings):
    settings.BROKER_OTP_KEY = ""
    answer = operator.post("/api/auth/otp/", {"password": PASSWORD}, format="json")
    assert answer.status_code == 409 and "BROKER_OTP_KEY" in answer.json()["detail"]


@pytest.mark.parametrize(
    "otp, signed_in",
    [
        (None, False),
        ("step", True),
        ("step-1", True),
        ("step+1", True),
        ("step-2", False),
        ("step+2", False),
        ("000000x", False),
        ("", False),
    ],
)
def test_sign_in_with_a_second_factor(operator, otp, signed_in):
    secret, _ = enrol(operator)
    offsets = {"step": 0, "step-1": -1, "step+1": 1, "step-2": -2, "step+2": 2}
    code = code_at(secret, NOW + offsets[otp]) if otp in offsets else otp
    answer = login(code)
    if signed_in:
        assert answer.status_code == 200 and "token" in answer.json()
    else:
        assert answer.status_code == 401 and "token" not in answer.json()
    if otp is None:
        assert answer.json()["otp_required"] is True


def test_a_wrong_code_and_a_wrong_password_get_the_same_answer(operator):
    secret, _ = enrol(operator)
    wrong_code = login(code_at(secret, NOW + 3))
    wrong_password = login(code_at(secret), password="wrong horse")
    assert wrong_code.status_code == wrong_password.status_code == 401
    assert wrong_code.json() == wrong_password.json()
    assert AuditEvent.objects.filter(action=AuditEvent.OTP_FAILED_ACTION).count() == 1


def test_a_code_is_taken_once(operator):
    secret, _ = enrol(operator)
    assert login(code_at(secret, NOW + 1)).status_code == 200
    assert login(code_at(secret, NOW + 1)).status_code == 401
    # An earlier step's code, unused, is past once a later one was taken.
    assert login(code_at(secret, NOW)).status_code == 401


def test_a_recovery_code_works_once(operator):
    _, codes = enrol(operator)
    assert login(codes[0].upper().replace("-", " ")).status_code == 200
    assert login(codes[0]).status_code == 401
    assert login(codes[1]).status_code == 200


def test_failed_codes_count_in_the_sign_in_limits(operator):
    secret, _ = enrol(operator)
    # Five failures of one account from one address are its limit, as with wrong passwords.
    assert [login(code_at(secret, NOW + 5)).status_code for _ in range(5)] == [401] * 5
    assert login(code_at(secret)).status_code == 429


@pytest.mark.parametrize("with_recovery", [False, True])
def test_turning_it_off_takes_a_code_and_ends_the_sessions(operator, with_recovery):
    secret, codes = enrol(operator)
    other = AuthToken.issue(operator.operator)
    assert operator.delete("/api/auth/otp/", {"password": PASSWORD, "code": "999999"}, format="json").status_code == 400
    code = codes[3] if with_recovery else code_at(secret, NOW + 1)
    assert operator.delete("/api/auth/otp/", {"code": code}, format="json").status_code == 400, "the password too"
    wrong_password = operator.delete("/api/auth/otp/", {"password": "wrong horse", "code": code}, format="json")
    assert wrong_password.status_code == 400
    assert operator.delete("/api/auth/otp/", {"password": PASSWORD, "code": code}, format="json").status_code == 204
    assert not SecondFactor.objects.filter(user=operator.operator).exists()
    assert not AuthToken.objects.filter(user=operator.operator).exists()
    assert APIClient().get("/api/auth/me", HTTP_AUTHORIZATION="Token " + other).status_code == 401
    assert login().status_code == 200


@pytest.mark.parametrize(
    "operator_rights, target_rights, target_superuser, status",
    [
        ("superuser", ("authenticator_view",), True, 204),
        ((UserPermission.AUTHENTICATOR_USER_MANAGE,), (), False, 204),
        ((UserPermission.AUTHENTICATOR_USER_MANAGE,), (UserPermission.AUTHENTICATOR_USER_MANAGE,), False, 204),
        ((UserPermission.AUTHENTICATOR_USER_MANAGE,), (UserPermission.USER_ROLES_MANAGE,), False, 403),
        ((UserPermission.AUTHENTICATOR_USER_MANAGE,), (), True, 403),
        ((UserPermission.AUTHENTICATOR_VIEW,), (), False, 403),
    ],
)
def test_another_operator_removes_a_second_factor_within_its_rights(
    make_client, make_user, make_role, domain, operator_rights, target_rights, target_superuser, status
):
    target = make_user("target", password=PASSWORD, is_admin=True, is_superuser=target_superuser)
    target.roles.set([make_role(*target_rights)] if target_rights else [])
    enrol(make_client(user=target))
    if operator_rights == "superuser":
        remover = make_client(superuser=True)
    else:
        remover = make_client(*operator_rights)
    address = "/api/webui/authenticatiors/%s/users/%s/otp/" % (domain.uuid, target.uuid)
    answer = remover.delete(address)
    assert answer.status_code == status
    assert make_client(superuser=True).get(address).json() == {"active": status != 204}
    assert SecondFactor.objects.filter(user=target).exists() == (status != 204)
    assert AuthToken.objects.filter(user=target).exists() == (status != 204)
    removals = AuditEvent.objects.filter(action=AuditEvent.OTP_REMOVED_ACTION, object_id=target.uuid)
    assert [e.operator for e in removals] == ([remover.operator.name] if status == 204 else [])


@pytest.mark.parametrize(
    "policy, superuser, admin, must_enrol",
    [
        ("none", True, True, False),
        ("superusers", True, True, True),
        ("superusers", False, True, False),
        ("admins", False, True, True),
        ("admins", True, False, True),
    ],
)
def test_the_policy_holds_operators_until_they_enrol(make_client, settings, policy, superuser, admin, must_enrol):
    settings.BROKER_OTP_REQUIRED = policy
    client = make_client(superuser=superuser, is_admin=admin)
    me = client.get("/api/auth/me")
    assert me.status_code == 200 and me.json()["otp_required"] is must_enrol
    listing = client.get("/api/webui/authenticatiors/")
    if must_enrol:
        assert listing.status_code == 403 and listing.json()["otp_enrolment_required"] is True
        enrol(client)
        listing = client.get("/api/webui/authenticatiors/")
    # Past enrolment (or without the policy) the route answers as the operator's rights say.
    assert listing.status_code == (200 if superuser else 403)
    assert "otp_enrolment_required" not in listing.json()
