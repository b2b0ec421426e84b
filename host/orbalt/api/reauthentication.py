"""Checking a signed-in operator's password or code again, before a change of its own credentials.

Every such check is held to the sign-in limits of the operator's account (`CheckLimits`): past
them it is refused with 429 before anything is checked, and a wrong password or code counts
towards them as a failed sign-in does.
"""

from rest_framework.exceptions import Throttled

from orbalt.access_audit import record_second_factor, record_sign_in, record_throttled_check
from orbalt.api.throttling import CheckLimits
from orbalt.models import AuditEvent


def limits_of(request, user):
    """The sign-in limits of `user`'s account for a check made by `request`; 429 when they are spent."""
    limits = CheckLimits(request, user.manager.name, user.name)
    wait = limits.wait()
    if wait is not None:
        record_throttled_check(request, user.manager.name, user.name)
        raise Throttled(wait)
    return limits


def password_confirmed(request, user, password):
    """Whether `password` is `user`'s password, checked within its account's limits (429 past them)."""
    return confirmed(request, user, password=password)


def code_confirmed(request, user, check):
    """Whether `check()` (a check of a one-time or recovery code of `user`) passes, within the
    account's limits (429 past them)."""
    return confirmed(request, user, code_check=check)


def confirmed(request, user, password=None, code_check=None):
    """Whether `password` (when given) is `user`'s password and then `code_check()` (when given)
    passes: one attempt within the account's limits (429 past them), a failure of either counted once."""
    limits = limits_of(request, user)
    if password is not None and not (password and user.check_password(password)):
        limits.failed()
        record_sign_in(request, user.manager.name, user.name, None)
        return False
    if code_check is not None and not code_check():
        limits.failed()
        record_second_factor(request, user, AuditEvent.OTP_FAILED_ACTION)
        return False
    limits.succeeded()
    return True
