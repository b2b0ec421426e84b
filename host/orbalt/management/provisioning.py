"""Making the records a broker starts from: domains, operators, roles and passwords.

The `broker-admin` commands and the demo data go through these functions. Each checks all of its
input before it writes anything and refuses bad input with a `CommandError` that says why.
"""

import os
import sys
from getpass import getpass

from django.contrib.auth.password_validation import validate_password
from django.core.exceptions import ValidationError
from django.core.management.base import CommandError
from django.db import transaction

from orbalt import roles as role_rules
from orbalt.api.throttling import lift_lock_out_of
from orbalt.models import OperatorScope
from orbalt.roles import PERMISSION_CODES, ordered_codes
from orbalt.sessions import end_sessions
from orbalt.text import is_storable_text
from tolvan.core.util.model import processUuid
from tolvan.models import Authenticator, Role, User

PASSWORD_VARIABLE = "BROKER_PASSWORD"


def permission_codes_help():
    return "permission codes: %s" % ", ".join(PERMISSION_CODES)


def checked_text(label, value, max_length, required=True):
    """`value` when a database can store it in a field of `max_length`; else a refusal naming `label`."""
    if required and not value.strip():
        raise CommandError("%s must not be empty." % label)
    if len(value) > max_length:
        raise CommandError("%s must be at most %d characters long." % (label, max_length))
    if not is_storable_text(value):
        raise CommandError("%s holds characters that cannot be stored (NUL or text that is not UTF-8)." % label)
    return value


def field_length(model, name):
    return model._meta.get_field(name).max_length


def find_domain(name):
    checked_text("The domain name", name, field_length(Authenticator, "name"))
    domains = list(Authenticator.objects.filter(name=name)[:2])
    if not domains:
        raise CommandError("There is no domain named %r." % name)
    if len(domains) > 1:
        raise CommandError("Several domains are named %r." % name)
    return domains[0]


def find_user(domain_name, name):
    domain = find_domain(domain_name)
    checked_text("The user name", name, field_length(User, "name"))
    user = User.objects.filter(manager=domain, name=name).first()
    if user is None:
        raise CommandError("Domain %r has no user named %r." % (domain_name, name))
    return user


def find_roles(names):
    for name in names:
        checked_text("The role name", name, field_length(Role, "name"))
    roles = list(Role.objects.filter(name__in=names))
    missing = sorted(set(names) - {role.name for role in roles})
    if missing:
        raise CommandError("No role is named %s." % ", ".join(repr(name) for name in missing))
    return roles


def checked_codes(codes):
    return refused_as_command_error(role_rules.checked_codes, codes)


def checked_free_role_name(name, role=None):
    return refused_as_command_error(role_rules.checked_free_name, name, role)


def refused_as_command_error(check, *args):
    """What `check` gives back; its `ValidationError` as a `CommandError` with the same message."""
    try:
        return check(*args)
    except ValidationError as error:
        raise CommandError(" ".join(error.messages)) from None


def checked_password(password, user):
    """`password` when the password validators accept it for `user`; else their messages."""
    try:
        validate_password(password, user)
    except ValidationError as error:
        raise CommandError("The password is refused: %s" % " ".join(error.messages)) from None
    return password


def read_password(stdin=None):
    """The new password: from the BROKER_PASSWORD variable, else asked twice on the terminal.

    It is never taken from the command line, where other users of the machine could read it.
    """
    stdin = stdin or sys.stdin
    if os.environ.get(PASSWORD_VARIABLE):
        return os.environ[PASSWORD_VARIABLE]
    if not stdin.isatty():
        raise CommandError("No password: set %s or run the command on a terminal." % PASSWORD_VARIABLE)
    password = getpass("Password: ")
    if getpass("Password (again): ") != password:
        raise CommandError("The two passwords differ.")
    return password


def create_domain(name, comments=""):
    checked_text("The domain name", name, field_length(Authenticator, "name"))
    checked_text("The comments", comments, field_length(Authenticator, "comments"), required=False)
    if Authenticator.objects.filter(name=name).exists():
        raise CommandError("A domain named %r exists already." % name)
    return Authenticator.objects.create(name=name, comments=comments)


def find_scope_domain(text):
    """The domain of a scope, named by its uuid or its name."""
    checked_text("A domain of the scope", text, field_length(Authenticator, "name"))
    by_uuid = Authenticator.objects.filter(uuid=processUuid(text)).first()
    return by_uuid if by_uuid is not None else find_domain(text)


def create_operator(domain_name, name, password, real_name="", superuser=False, role_names=(), scope=()):
    """A new administrator of the domain (a superuser when asked), with the named roles, administering
    the domains of `scope` (names or uuids; none: every domain)."""
    domain = find_domain(domain_name)
    checked_text("The user name", name, field_length(User, "name"))
    checked_text("The real name", real_name, field_length(User, "real_name"), required=False)
    if User.objects.filter(manager=domain, name=name).exists():
        raise CommandError("Domain %r has a user named %r already." % (domain_name, name))
    roles = find_roles(role_names)
    scope_domains = [find_scope_domain(text) for text in scope]
    operator = User(name=name, real_name=real_name, manager=domain, is_admin=True, is_superuser=superuser)
    operator.set_password(checked_password(password, operator))
    with transaction.atomic():
        operator.save()
        operator.roles.set(roles)
        if scope_domains:
            OperatorScope.objects.create(user=operator).domains.set(scope_domains)
    return operator


def set_password(user, password):
    """A new password for `user`, set by the host's administrator: every session of the user ends,
    and its sign-in lock-out is lifted."""
    user.set_password(checked_password(password, user))
    with transaction.atomic():
        user.save(update_fields=["password"])
        end_sessions(user)
    lift_lock_out_of(user)
    return user


def create_role(name, codes):
    checked_text("The role name", name, field_length(Role, "name"))
    codes = checked_codes(codes)
    return Role.objects.create(name=checked_free_role_name(name), permissions=codes)


def change_role(name, new_name=None, codes=None, added=(), removed=()):
    """Rename a role and change its codes: set them all (`codes`), or add and remove some."""
    checked_text("The role name", name, field_length(Role, "name"))
    role = Role.objects.filter(name=name).first()
    if role is None:
        raise CommandError("No role is named %r." % name)
    if new_name is not None and new_name != name:
        checked_text("The new role name", new_name, field_length(Role, "name"))
        role.name = checked_free_role_name(new_name, role)
    kept = role.permissions if codes is None else checked_codes(codes)
    checked_codes([*added, *removed])
    role.permissions = ordered_codes(code for code in [*kept, *added] if code not in removed)
    role.save()
    return role
