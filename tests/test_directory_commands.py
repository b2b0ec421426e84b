"""`create_domain` with a directory's options, and `sync_domain NAME` / `--all`, against a real slapd."""

import io

import pytest
from directory_server import READER_DN, READER_PASSWORD
from django.core.management import call_command
from django.core.management.base import CommandError

from orbalt.directory import secrets
from tolvan.models import Authenticator, DirectorySource, User

pytestmark = pytest.mark.django_db(transaction=True)


def run(*args):
    out, err = io.StringIO(), io.StringIO()
    call_command(*args, stdout=out, stderr=err)
    return out.getvalue() + err.getvalue()


@pytest.fixture
def password_file(tmp_path):
    path = tmp_path / "bind-password"
    path.write_text(READER_PASSWORD + "\n")
    return str(path)


def ldap_options(tree, password_file, *more):
    return [
        "--ldap-uri",
        tree.server.uri,
        "--ldap-bind-dn",
        READER_DN,
        "--ldap-bind-password-file",
        password_file,
        "--ldap-user-base",
        tree.people,
        "--ldap-group-base",
        tree.groups,
        *more,
    ]


def test_create_a_directory_domain_and_sync_it(ldap_tree, password_file):
    ldap_tree.add_person("anna", "Anna Petrova")
    ldap_tree.add_group("sales", ["anna"])
    assert "Directory domain 'Head office' created" in run(
        "create_domain", "Head office", *ldap_options(ldap_tree, password_file)
    )
    source = DirectorySource.objects.get(domain__name="Head office")
    assert source.encrypted_bind_password and READER_PASSWORD not in source.encrypted_bind_password
    assert secrets.decrypted(source.encrypted_bind_password) == READER_PASSWORD
    assert (source.user_name_attribute, source.membership) == ("uid", "member")
    output = run("sync_domain", "Head office")
    assert "users 1 created, 0 changed, 0 retired; groups 1 created" in output
    assert "memberships 1 added" in output
    assert User.objects.get(name="anna").real_name == "Anna Petrova"
    assert "users 0 created, 0 changed, 0 retired; groups 0 created, 0 retired; memberships 0 added" in run(
        "sync_domain", "--all"
    )


def test_the_ad_preset_and_the_options_of_the_filters(ldap_tree, password_file):
    run(
        "create_domain",
        "Corp",
        *ldap_options(ldap_tree, password_file, "--ldap-preset", "ad", "--ldap-user-filter", "(objectClass=person)"),
    )
    source = DirectorySource.objects.get(domain__name="Corp")
    assert source.preset == "ad" and source.user_filter == "(objectClass=person)"
    assert (source.user_name_attribute, source.real_name_attribute) == ("sAMAccountName", "displayName")
    assert (source.group_filter, source.membership, source.nested_groups) == ("(objectClass=group)", "memberOf", True)


@pytest.mark.parametrize(
    "more, message",
    [
        (["--ldap-uri", "http://example.org"], "starts with ldap:// or ldaps://"),
        (["--ldap-user-filter", "objectClass=person"], "not an LDAP search filter"),
        (["--ldap-user-base", "not a dn"], "not a distinguished name"),
        (["--ldap-user-attribute", "uid)(x"], "not an attribute name"),
        (["--ldap-ca-file", "/no/such/file"], "no such file"),
        (["--ldap-bind-password-file", "/no/such/file"], "cannot be read"),
        (["--ldap-uri", "ldaps://127.0.0.1:1", "--ldap-start-tls"], "StartTLS is for ldap://"),
    ],
)
def test_create_domain_refuses_bad_directory_options(ldap_tree, password_file, more, message):
    with pytest.raises(CommandError, match=message):
        run("create_domain", "Corp", *ldap_options(ldap_tree, password_file), *more)
    assert not Authenticator.objects.filter(name="Corp").exists()


def test_without_the_key_no_bind_password_is_stored(ldap_tree, password_file, settings):
    settings.BROKER_DIRECTORY_KEY = ""
    with pytest.raises(CommandError, match="BROKER_DIRECTORY_KEY"):
        run("create_domain", "Corp", *ldap_options(ldap_tree, password_file))
    assert not Authenticator.objects.filter(name="Corp").exists()


def test_options_without_an_address_are_refused(ldap_tree):
    with pytest.raises(CommandError, match="needs --ldap-uri"):
        run("create_domain", "Corp", "--ldap-user-base", "dc=x")


@pytest.mark.parametrize(
    "args, message",
    [
        ([], "Name one directory domain, or give --all"),
        (["Main", "--all"], "Name one directory domain, or give --all"),
        (["Main"], "is not a directory domain"),
        (["Nowhere"], "There is no domain named"),
    ],
)
def test_sync_domain_refuses(domain, args, message):
    with pytest.raises(CommandError, match=message):
        run("sync_domain", *args)


def test_a_directory_down_is_reported_and_fails_the_command(directory_domain):
    DirectorySource.objects.filter(domain=directory_domain).update(uri="ldap://127.0.0.1:1")
    with pytest.raises(CommandError, match="Not synced"):
        run("sync_domain", "--all")
