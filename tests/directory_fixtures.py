"""Fixtures of directory domains: one slapd for the session (for each xdist worker its own), and for
each test a subtree of it of its own, so that tests change the directory without meeting."""

import itertools
import os

import ldap3
import pytest
from directory_server import READER_DN, READER_PASSWORD, SUFFIX, DirectoryServer, available

from orbalt.directory import secrets
from tolvan.models import DirectorySource

DIRECTORY_KEY = "directory-key-of-the-tests"
_trees = itertools.count(1)


@pytest.fixture(scope="session")
def directory_server(tmp_path_factory):
    if not available():
        if os.environ.get("CI"):
            pytest.fail("slapd and slapadd are needed for the directory tests in CI")
        pytest.skip("no slapd (Debian's slapd and ldap-utils)")
    server = DirectoryServer(tmp_path_factory.mktemp("slapd")).start()
    yield server
    server.stop()


class Tree:
    """A subtree `ou=tN` with `ou=people` and `ou=groups` under it, changed through the root DN."""

    def __init__(self, server):
        self.server = server
        self.base = "ou=t%d-%d,%s" % (os.getpid(), next(_trees), SUFFIX)
        self.people = "ou=people," + self.base
        self.groups = "ou=groups," + self.base
        self.admin = server.admin()
        for dn in (self.base, self.people, self.groups):
            self.admin.add(dn, "organizationalUnit", {"ou": dn.split(",")[0][3:]})

    def person_dn(self, uid):
        return "uid=%s,%s" % (uid, self.people)

    def group_dn(self, name):
        return "cn=%s,%s" % (name, self.groups)

    def add_person(self, uid, real_name=None, password=None):
        attributes = {"uid": uid, "cn": real_name or uid, "sn": uid}
        if password is not None:
            attributes["userPassword"] = password
        self.admin.add(self.person_dn(uid), "inetOrgPerson", attributes)

    def add_group(self, name, members=(), groups=()):
        values = [self.person_dn(uid) for uid in members] + [self.group_dn(group) for group in groups]
        self.admin.add(self.group_dn(name), "groupOfNames", {"cn": name, "member": values or [self.group_dn(name)]})

    def set_members(self, name, members=(), groups=()):
        values = [self.person_dn(uid) for uid in members] + [self.group_dn(group) for group in groups]
        self.admin.modify(self.group_dn(name), {"member": [(ldap3.MODIFY_REPLACE, values or [self.group_dn(name)])]})

    def rename_person(self, uid, real_name):
        self.admin.modify(self.person_dn(uid), {"cn": [(ldap3.MODIFY_REPLACE, [real_name])]})

    def remove_person(self, uid):
        self.admin.delete(self.person_dn(uid))

    def source(self, domain, **fields):
        fields.setdefault("uri", self.server.uri)
        fields.setdefault("bind_dn", READER_DN)
        fields.setdefault("encrypted_bind_password", secrets.encrypted(READER_PASSWORD))
        fields.setdefault("user_base", self.people)
        fields.setdefault("group_base", self.groups)
        return DirectorySource.objects.create(domain=domain, **fields)


@pytest.fixture
def directory_key(settings):
    settings.BROKER_DIRECTORY_KEY = DIRECTORY_KEY
    return DIRECTORY_KEY


@pytest.fixture
def ldap_tree(directory_server, directory_key):
    tree = Tree(directory_server)
    yield tree
    tree.admin.unbind()


@pytest.fixture
def directory_domain(make_domain, ldap_tree):
    """A directory domain over a subtree of its own (`domain.tree` changes the directory)."""
    domain = make_domain()
    ldap_tree.source(domain)
    domain.tree = ldap_tree
    return domain
