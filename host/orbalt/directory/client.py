"""Talking to a domain's directory server through ldap3: the service bind, paged searches, the check
of a person's password, and the connection test.

Every wait is bounded by `BROKER_LDAP_CONNECT_TIMEOUT` (opening the connection) and
`BROKER_LDAP_TIMEOUT` (each operation). A server that cannot be reached, does not answer in time or
refuses the service account raises `DirectoryUnavailable`, whose text says what went wrong in plain
words and never holds a password.
"""

import logging
import math
import ssl

import ldap3
from django.conf import settings
from ldap3.core import exceptions as ldap_errors
from ldap3.utils.conv import escape_filter_chars

from orbalt.directory import secrets

logger = logging.getLogger(__name__)

PAGE_SIZE = 500


class DirectoryUnavailable(Exception):
    """The directory could not answer: unreachable, too slow, misconfigured or refusing the service bind."""


def _server(source):
    tls = None
    if source.uri.lower().startswith("ldaps://") or source.start_tls:
        tls = ldap3.Tls(validate=ssl.CERT_REQUIRED, ca_certs_file=source.ca_file or None)
    return ldap3.Server(
        source.uri,
        use_ssl=source.uri.lower().startswith("ldaps://"),
        tls=tls,
        get_info=ldap3.NONE,
        connect_timeout=settings.BROKER_LDAP_CONNECT_TIMEOUT,
    )


def _plain_words(error):
    """The directory's error as an operator can read it (ldap3's own text holds no password)."""
    if isinstance(error, ldap_errors.LDAPSocketOpenError):
        return "the directory server cannot be reached (%s)" % error
    if isinstance(error, (ldap_errors.LDAPSocketReceiveError, ldap_errors.LDAPResponseTimeoutError)):
        return "the directory server did not answer in time"
    if isinstance(error, (ldap_errors.LDAPInvalidCredentialsResult, ldap_errors.LDAPBindError)):
        return "the directory refused the service account's bind DN or password"
    if isinstance(error, ldap_errors.LDAPStartTLSError):
        return "StartTLS failed: %s" % error
    if isinstance(error, ldap_errors.LDAPNoSuchObjectResult):
        return "a base DN does not exist in the directory"
    if isinstance(error, (ldap_errors.LDAPInvalidFilterError, ldap_errors.LDAPFilterError)):
        return "a search filter is not valid: %s" % error
    return "the directory answered an error: %s" % error


def _open(source, user, password):
    """A connection bound as `user` (raises the ldap3 error as it comes)."""
    connection = ldap3.Connection(
        _server(source),
        user=user or None,
        password=password or None,
        receive_timeout=math.ceil(settings.BROKER_LDAP_TIMEOUT),  # whole seconds: a socket option
        raise_exceptions=True,
        read_only=True,
        auto_referrals=False,
    )
    connection.open()
    if source.start_tls and not source.uri.lower().startswith("ldaps://"):
        connection.start_tls()
    connection.bind()
    return connection


class ServiceConnection:
    """The domain's service bind, as a context manager: `with ServiceConnection(source) as directory:`."""

    def __init__(self, source):
        self.source = source
        self.connection = None

    def __enter__(self):
        try:
            password = secrets.decrypted(self.source.encrypted_bind_password)
        except secrets.KeyMissing as error:
            raise DirectoryUnavailable(str(error)) from None
        try:
            self.connection = _open(self.source, self.source.bind_dn, password)
        except ldap_errors.LDAPException as error:
            raise DirectoryUnavailable(_plain_words(error)) from None
        return self

    def __exit__(self, *exc):
        if self.connection is not None:
            try:
                self.connection.unbind()
            except ldap_errors.LDAPException:
                pass
        return False

    def entries(self, base, search_filter, attributes):
        """Every entry under `base` that `search_filter` matches, read page by page, as (dn, attributes)."""
        try:
            pages = self.connection.extend.standard.paged_search(
                base,
                search_filter,
                search_scope=ldap3.SUBTREE,
                attributes=list(attributes),
                paged_size=PAGE_SIZE,
                generator=True,
            )
            for entry in pages:
                if entry.get("type") == "searchResEntry":
                    yield entry["dn"], entry["attributes"]
        except ldap_errors.LDAPException as error:
            raise DirectoryUnavailable(_plain_words(error)) from None

    def count(self, base, search_filter):
        return sum(1 for _ in self.entries(base, search_filter, ["1.1"]))

    def person_dns(self, name):
        """The DNs of the people whose user name is `name` (escaped: a name is no filter)."""
        source = self.source
        search_filter = "(&%s(%s=%s))" % (source.user_filter, source.user_name_attribute, escape_filter_chars(name))
        try:
            self.connection.search(source.user_base, search_filter, ldap3.SUBTREE, attributes=["1.1"], size_limit=2)
        except ldap_errors.LDAPSizeLimitExceededResult:
            return ["", ""]
        except ldap_errors.LDAPException as error:
            raise DirectoryUnavailable(_plain_words(error)) from None
        return [entry["dn"] for entry in self.connection.response if entry.get("type") == "searchResEntry"]


def first_value(attributes, name):
    value = attributes.get(name)
    if isinstance(value, list):
        value = value[0] if value else None
    return "" if value is None else str(value)


def all_values(attributes, name):
    value = attributes.get(name)
    if value is None:
        return []
    return [str(item) for item in value] if isinstance(value, list) else [str(value)]


def password_matches(source, name, password):
    """Whether `password` is the directory password of the person named `name`: the service bind finds
    the person's entry (exactly one), then a bind as that entry checks the password."""
    if not password:
        return False  # an empty password would be an unauthenticated bind, which servers accept
    with ServiceConnection(source) as directory:
        dns = directory.person_dns(name)
    if len(dns) != 1:
        return False
    try:
        _open(source, dns[0], password).unbind()
    except (ldap_errors.LDAPInvalidCredentialsResult, ldap_errors.LDAPBindError):
        return False
    except ldap_errors.LDAPException as error:
        raise DirectoryUnavailable(_plain_words(error)) from None
    return True


def check_connection(source):
    """What the directory shows the domain: {"ok": True, "people": n, "groups": n} or {"ok": False, "error": text}."""
    try:
        with ServiceConnection(source) as directory:
            return {
                "ok": True,
                "people": directory.count(source.user_base, source.user_filter),
                "groups": directory.count(source.group_base, source.group_filter),
            }
    except DirectoryUnavailable as error:
        return {"ok": False, "error": str(error)}
