"""A real OpenLDAP server for the tests and the bench: Debian's slapd with its own configuration, an
mdb database in a folder of its own loaded with slapadd, listening on a free loopback port.

The suffix is `dc=example,dc=org`; people live under `ou=people`, groups (groupOfNames with
`member`) under `ou=groups`. The memberof overlay gives people and groups added or changed online
their `memberOf`. `cn=reader,dc=example,dc=org` (password `READER_PASSWORD`) is the service
account; the root DN writes.
"""

import base64
import os
import shutil
import signal
import socket
import subprocess
import time
from pathlib import Path

import ldap3

SLAPD = shutil.which("slapd") or "/usr/sbin/slapd"
SLAPADD = shutil.which("slapadd") or "/usr/sbin/slapadd"
SUFFIX = "dc=example,dc=org"
PEOPLE = "ou=people," + SUFFIX
GROUPS = "ou=groups," + SUFFIX
ROOT_DN = "cn=admin," + SUFFIX
ROOT_PASSWORD = "root-secret"
READER_DN = "cn=reader," + SUFFIX
READER_PASSWORD = "reader-secret"

CONFIG = """\
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/inetorgperson.schema
include /etc/ldap/schema/nis.schema
pidfile {folder}/slapd.pid
modulepath /usr/lib/ldap
moduleload back_mdb
moduleload memberof
sizelimit size.soft=1000 size.hard=1000 size.prtotal=unlimited
database mdb
maxsize 4294967296
suffix "{suffix}"
rootdn "{root}"
rootpw {root_password}
directory {folder}/db
index objectClass eq
index uid,cn,member eq
overlay memberof
access to attrs=userPassword by anonymous auth by self read by * none
access to * by users read by * none
"""


def available():
    return os.path.exists(SLAPD) and os.path.exists(SLAPADD)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def ldif_value(name, value):
    text = str(value)
    if not text.isascii() or text[:1] in (" ", ":", "<") or text.endswith(" ") or "\n" in text:
        return "%s:: %s\n" % (name, base64.b64encode(text.encode()).decode())
    return "%s: %s\n" % (name, text)


def entry_ldif(dn, attributes):
    lines = [ldif_value("dn", dn)]
    for name, values in attributes.items():
        for value in values if isinstance(values, list | tuple) else [values]:
            lines.append(ldif_value(name, value))
    return "".join(lines) + "\n"


def base_entries():
    yield SUFFIX, {"objectClass": ["dcObject", "organization"], "dc": "example", "o": "Example"}
    yield READER_DN, {"objectClass": ["person"], "cn": "reader", "sn": "reader", "userPassword": READER_PASSWORD}
    yield PEOPLE, {"objectClass": "organizationalUnit", "ou": "people"}
    yield GROUPS, {"objectClass": "organizationalUnit", "ou": "groups"}


def person_dn(uid):
    return "uid=%s,%s" % (uid, PEOPLE)


def group_dn(name):
    return "cn=%s,%s" % (name, GROUPS)


def person(uid, real_name=None, password=None):
    attributes = {"objectClass": ["inetOrgPerson"], "uid": uid, "cn": real_name or uid, "sn": uid}
    if password is not None:
        attributes["userPassword"] = password
    return person_dn(uid), attributes


def group(name, members):
    # groupOfNames needs a member: the group's own DN stands in for an empty group.
    return group_dn(name), {"objectClass": ["groupOfNames"], "cn": name, "member": list(members) or [group_dn(name)]}


class DirectoryServer:
    """One slapd process over a database of its own (`entries`: more (dn, attributes) beside the base)."""

    def __init__(self, folder, entries=()):
        self.folder = Path(folder)
        self.process = None
        self.port = None
        (self.folder / "db").mkdir(parents=True, exist_ok=True)
        self.config = self.folder / "slapd.conf"
        self.config.write_text(
            CONFIG.format(folder=self.folder, suffix=SUFFIX, root=ROOT_DN, root_password=ROOT_PASSWORD)
        )
        ldif = self.folder / "entries.ldif"
        with ldif.open("w") as out:
            for dn, attributes in base_entries():
                out.write(entry_ldif(dn, attributes))
            for dn, attributes in entries:
                out.write(entry_ldif(dn, attributes))
        subprocess.run([SLAPADD, "-q", "-f", str(self.config), "-l", str(ldif)], check=True, capture_output=True)

    @property
    def uri(self):
        return "ldap://127.0.0.1:%d" % self.port

    def start(self):
        for _attempt in range(5):
            self.port = free_port()
            self.process = subprocess.Popen(
                [SLAPD, "-f", str(self.config), "-h", self.uri + "/", "-d", "0"],
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
            if self.wait_ready():
                return self
            self.process.kill()
            self.process.wait()
        raise RuntimeError("slapd did not start")

    def wait_ready(self, seconds=10):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return True
            except OSError:
                time.sleep(0.05)
        return False

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.send_signal(signal.SIGCONT)
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def pause(self):
        """The server stops answering: connections are still accepted by the system, nothing is answered."""
        self.process.send_signal(signal.SIGSTOP)

    def resume(self):
        self.process.send_signal(signal.SIGCONT)

    def admin(self):
        """A connection as the root DN, for the tests to change the directory."""
        connection = ldap3.Connection(
            ldap3.Server(self.uri, get_info=ldap3.NONE), ROOT_DN, ROOT_PASSWORD, auto_bind=True, raise_exceptions=True
        )
        return connection
