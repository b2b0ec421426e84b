"""The broker-admin commands that start a broker from nothing, and the demo data made through them."""

import datetime
import io
import os
import pty
import select
import subprocess
import sys
from pathlib import Path

import pytest
from django.core.cache import cache
from django.core.management import call_command
from django.core.management.base import CommandError
from rest_framework.test import APIClient

from orbalt.management.provisioning import PERMISSION_CODES
from orbalt.models import AuditEvent
from tolvan.models import Authenticator, Role, User

STRONG = "violet kettle 1987 harbour"
VALIDATORS = [
    {
        "NAME": "django.contrib.auth.password_validation.UserAttributeSimilarityValidator",
        "OPTIONS": {"user_attributes": ["name", "real_name"]},
    },
    {"NAME": "django.contrib.auth.password_validation.MinimumLengthValidator", "OPTIONS": {"min_length": 12}},
    {"NAME": "django.contrib.auth.password_validation.CommonPasswordValidator"},
    {"NAME": "django.contrib.auth.password_validation.NumericPasswordValidator"},
]
HOST = Path(__file__).resolve().parent.parent / "host"


@pytest.fixture(autouse=True)
def password_validators(settings, monkeypatch):
    settings.AUTH_PASSWORD_VALIDATORS = VALIDATORS
    monkeypatch.delenv("BROKER_PASSWORD", raising=False)
    cache.clear()


def run(*args, password=None):
    """The command's output; its refusal raises CommandError."""
    out = io.StringIO()
    # Not a terminal: the password comes from BROKER_PASSWORD or not at all.
    stdin = {"stdin": io.StringIO()} if args[0] in ("create_operator", "set_password") else {}
    if password is not None:
        os.environ["BROKER_PASSWORD"] = password
    try:
        call_command(*args, stdout=out, **stdin)
    finally:
        os.environ.pop("BROKER_PASSWORD", None)
    return out.getvalue()


def counts():
    return (Authenticator.objects.count(), User.objects.count(), Role.objects.count(), list(Role.objects.values()))


def sign_in(domain, name, password):
    body = {"domain": domain, "username": name, "password": password}
    return APIClient().post("/api/auth/login", body, format="json")


def refused(*args, password=None):
    """The refusal's message, after checking that nothing changed."""
    before = counts()
    with pytest.raises(CommandError) as refusal:
        run(*args, password=password)
    assert counts() == before
    return str(refusal.value)


# ---- domains ---------------------------------------------------------------------------------


def test_create_domain(db):
    output = run("create_domain", "Head office", "--comments", "Corporate directory")
    domain = Authenticator.objects.get(name="Head office")
    assert domain.comments == "Corporate directory" and domain.uuid in output


@pytest.mark.parametrize(
    "args, message",
    [
        (["Main"], "exists already"),
        ([""], "must not be empty"),
        (["   "], "must not be empty"),
        (["x" * 129], "at most 128"),
        (["bad\x00name"], "cannot be stored"),
        (["bad\udcffname"], "cannot be stored"),
        (["Other", "--comments", "c" * 257], "at most 256"),
    ],
)
def test_create_domain_refuses(domain, args, message):
    assert message in refused("create_domain", *args)


# ---- operators -------------------------------------------------------------------------------


def test_create_operator_makes_an_administrator_who_signs_in(domain, make_role):
    role = make_role("authenticator_view", name="Viewer")
    output = run("create_operator", "Main", "anna", "--real-name", "Anna Petrova", "--role", "Viewer", password=STRONG)
    anna = User.objects.get(name="anna")
    assert (anna.is_admin, anna.is_superuser, anna.real_name, list(anna.roles.all())) == (
        True,
        False,
        "Anna Petrova",
        [role],
    )
    assert anna.uuid in output and STRONG not in output and STRONG not in anna.password
    assert sign_in("Main", "anna", STRONG).status_code == 200


def test_create_operator_as_superuser(domain):
    run("create_operator", "Main", "root", "--superuser", password=STRONG)
    root = User.objects.get(name="root")
    assert root.is_admin and root.is_superuser and root.check_password(STRONG)


@pytest.mark.parametrize(
    "args, password, message",
    [
        (["Nowhere", "anna"], STRONG, "no domain named 'Nowhere'"),
        (["Main", "taken"], STRONG, "has a user named 'taken' already"),
        (["Main", "anna", "--role", "Ghost"], STRONG, "No role is named 'Ghost'"),
        (["Main", ""], STRONG, "must not be empty"),
        (["Main", "anna"], "short", "at least 12 characters"),
        (["Main", "anna"], "password1234", "too common"),
        (["Main", "anna"], "739104628351", "entirely numeric"),
        (["Main", "anna.petrova"], "anna.petrova1", "too similar"),
        (["Main", "anna"], None, "set BROKER_PASSWORD or run the command on a terminal"),
        (["Ma\udcffin", "anna"], STRONG, "cannot be stored"),
        (["Main", "anna", "--role", "Vi\udcffewer"], STRONG, "cannot be stored"),
        (["Main", "anna", "--password", STRONG], None, "unrecognized arguments"),
    ],
)
def test_create_operator_refuses(domain, make_user, args, password, message):
    make_user("taken")
    assert message in refused("create_operator", *args, password=password)


def test_several_domains_of_one_name_are_refused_as_ambiguous(make_domain):
    make_domain("Twin"), make_domain("Twin")
    assert "Several domains are named 'Twin'" in refused("create_operator", "Twin", "anna", password=STRONG)


# ---- passwords -------------------------------------------------------------------------------


def test_set_password(domain, make_user):
    make_user("anna", password="old password of anna")
    run("set_password", "Main", "anna", password=STRONG)
    assert sign_in("Main", "anna", STRONG).status_code == 200
    assert sign_in("Main", "anna", "old password of anna").status_code == 401


@pytest.mark.parametrize(
    "args, password, message",
    [
        (["Main", "anna"], "short", "at least 12 characters"),
        (["Main", "nobody"], STRONG, "has no user named 'nobody'"),
        (["Main", "an\udcffna"], STRONG, "cannot be stored"),
        (["Nowhere", "anna"], STRONG, "no domain named"),
        (["Main", "anna"], None, "set BROKER_PASSWORD"),
    ],
)
def test_set_password_refuses_and_keeps_the_old_one(domain, make_user, args, password, message):
    anna = make_user("anna", password="old password of anna")
    assert message in refused("set_password", *args, password=password)
    anna.refresh_from_db()
    assert anna.check_password("old password of anna")


# ---- roles -----------------------------------------------------------------------------------


def test_create_change_and_list_roles(make_user):
    run("create_role", "Help desk", "authenticator_view", "authenticator_user_manage", "authenticator_view")
    assert Role.objects.get(name="Help desk").permissions == ["authenticator_view", "authenticator_user_manage"]
    run("change_role", "Help desk", "--add", "provider_view", "--remove", "authenticator_view")
    assert Role.objects.get(name="Help desk").permissions == ["authenticator_user_manage", "provider_view"]
    run("change_role", "Help desk", "--set", "deployed_service_view", "--rename", "Pools")
    assert Role.objects.get(name="Pools").permissions == ["deployed_service_view"]
    run("change_role", "Pools", "--set")
    run("create_role", "Everything", *PERMISSION_CODES)
    make_user(roles=[Role.objects.get(name="Everything")])
    assert run("list_roles").splitlines() == [
        "Everything\t1 user\t" + ", ".join(PERMISSION_CODES),
        "Pools\t0 users\tno permission",
    ]


@pytest.mark.parametrize(
    "args, message",
    [
        (["create_role", "Viewer"], "exists already"),
        (["create_role", "New", "authenticator_view", "launch_rockets"], "Unknown permission code 'launch_rockets'"),
        (["create_role", ""], "must not be empty"),
        (["change_role", "Ghost", "--add", "provider_view"], "No role is named 'Ghost'"),
        (["change_role", "Viewer", "--add", "launch_rockets"], "Unknown permission code"),
        (["change_role", "Viewer", "--set", "launch_rockets"], "Unknown permission code"),
        (["change_role", "Viewer", "--rename", "Admins"], "exists already"),
        (["change_role", "Viewer"], "Nothing to change"),
        (["change_role", "Vi\udcffewer", "--set"], "cannot be stored"),
    ],
)
def test_role_commands_refuse(make_role, args, message):
    make_role("authenticator_view", name="Viewer")
    make_role(name="Admins")
    text = refused(*args)
    assert message in text
    if "Unknown permission code" in message:
        assert all(code in text for code in PERMISSION_CODES)


@pytest.mark.parametrize("command", ["create_role", "change_role", "list_roles"])
def test_role_commands_list_the_permission_codes_in_their_help(command, capsys):
    with pytest.raises(SystemExit):
        call_command(command, "--help")
    text = " ".join(capsys.readouterr().out.split())
    assert all(code in text for code in PERMISSION_CODES)


# ---- the audit retention ---------------------------------------------------------------------


def test_prune_audit_removes_what_is_older_than_the_retention(db, settings):
    settings.BROKER_AUDIT_RETENTION_DAYS = 30
    for age in (0, 29, 31, 400):
        event = AuditEvent.objects.create(object_class="User", object_id="age-%d" % age, action="read")
        AuditEvent.objects.filter(pk=event.pk).update(created=event.created - datetime.timedelta(days=age))
    assert "2 audit entries" in run("prune_audit", "--dry-run")
    assert AuditEvent.objects.count() == 4
    assert "Removed 2 audit entries" in run("prune_audit")
    assert sorted(AuditEvent.objects.values_list("object_id", flat=True)) == ["age-0", "age-29"]
    run("prune_audit", "--days", "10")
    assert list(AuditEvent.objects.values_list("object_id", flat=True)) == ["age-0"]


@pytest.mark.parametrize("days", ["0", "3651", "-5"])
def test_prune_audit_refuses_days_out_of_bounds(db, days):
    AuditEvent.objects.create(object_class="User", object_id="x", action="read")
    with pytest.raises(CommandError, match="from 1 to 3650"):
        run("prune_audit", "--days", days)
    assert AuditEvent.objects.count() == 1


@pytest.mark.parametrize("value, accepted", [("365", True), ("1", True), ("3650", True), ("0", False), ("abc", False)])
def test_the_retention_setting_is_bounded(value, accepted):
    result = subprocess.run(
        [sys.executable, "-c", "import django; django.setup()"],
        env={**os.environ, "DJANGO_SETTINGS_MODULE": "broker.settings", "BROKER_AUDIT_RETENTION_DAYS": value},
        cwd=HOST,
        capture_output=True,
        text=True,
    )
    assert (result.returncode == 0) is accepted, result.stderr
    if not accepted:
        assert "BROKER_AUDIT_RETENTION_DAYS must be a whole number from 1 to 3650" in result.stderr


# ---- the demo data ---------------------------------------------------------------------------


def test_demo_data_loads_once_through_the_same_code(db, monkeypatch):
    monkeypatch.setenv("BROKER_DEMO_ADMIN_PASSWORD", STRONG)
    output = run("demo_data")
    assert "Demo data loaded." in output and STRONG in output
    admin, helpdesk = User.objects.filter(manager__name="Operators", name__in=["admin", "helpdesk"]).order_by("name")
    assert admin.is_superuser and helpdesk.is_admin and not helpdesk.is_superuser
    assert [role.name for role in helpdesk.roles.all()] == ["Help desk"]
    assert sign_in("Operators", "admin", STRONG).status_code == 200
    before = counts()
    assert "already loaded" in run("demo_data") and counts() == before
    monkeypatch.setenv("BROKER_DEMO_ADMIN_PASSWORD", "another " + STRONG)
    run("demo_data", "--new-passwords")
    assert sign_in("Operators", "admin", "another " + STRONG).status_code == 200


def test_demo_data_refuses_a_weak_password_and_loads_nothing(db, monkeypatch):
    monkeypatch.setenv("BROKER_DEMO_ADMIN_PASSWORD", "admin")
    assert "The password is refused" in refused("demo_data")
    assert not Authenticator.objects.exists()


# ---- as a deployer runs them -----------------------------------------------------------------


def manage(*args, env, **kwargs):
    return subprocess.run(
        [sys.executable, "manage.py", *args], env=env, cwd=HOST, capture_output=True, text=True, **kwargs
    )


def answer_prompts(args, env, answers):
    """Run a command on a terminal of its own, typing each answer after a prompt; its exit code and screen."""
    pid, controller = pty.fork()
    if pid == 0:  # the child: its terminal is the new one
        os.chdir(HOST)
        os.execve(sys.executable, [sys.executable, "manage.py", *args], env)
    screen, pending = b"", list(answers)
    while True:
        ready, _, _ = select.select([controller], [], [], 30)
        assert ready, screen
        try:
            chunk = os.read(controller, 1024)
        except OSError:  # the command ended and closed its terminal
            break
        if not chunk:
            break
        screen += chunk
        if pending and screen.endswith(b": "):  # a prompt waits on its line
            os.write(controller, pending.pop(0).encode() + b"\n")
    os.close(controller)
    return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]), screen.decode()


def test_from_nothing_to_a_signed_in_operator_on_the_command_line(tmp_path):
    env = {
        **os.environ,
        "DATABASE_URL": "sqlite:///%s" % (tmp_path / "broker.sqlite3"),
        "BROKER_VAR_DIR": str(tmp_path),
        "DJANGO_SECRET_KEY": "x" * 50,
    }
    env.pop("BROKER_PASSWORD", None)
    assert manage("migrate", "-v0", env=env).returncode == 0
    assert manage("create_domain", "Operators", env=env).returncode == 0

    code, screen = answer_prompts(["create_operator", "Operators", "root", "--superuser"], env, [STRONG, STRONG])
    assert code == 0 and "Operator 'root' (superuser) created" in screen and STRONG not in screen

    code, screen = answer_prompts(["set_password", "Operators", "root"], env, [STRONG, "a different one"])
    assert code == 1 and "The two passwords differ." in screen

    refusal = manage("create_domain", "Operators", env=env)
    assert refusal.returncode == 1 and "A domain named 'Operators' exists already." in refusal.stderr
    no_terminal = manage("create_operator", "Operators", "anna", env=env, stdin=subprocess.DEVNULL)
    assert no_terminal.returncode == 1 and "set BROKER_PASSWORD" in no_terminal.stderr

    check = manage(
        "shell",
        "-v0",
        "-c",
        "from tolvan.models import User; u = User.objects.get(name='root'); "
        "print(u.is_superuser, u.check_password(%r), User.objects.count())" % STRONG,
        env=env,
    )
    assert check.stdout.split() == ["True", "True", "1"], check.stderr
