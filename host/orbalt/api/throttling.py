"""Limits on checking an account's password or code: the sign-in's, and those of every route that
checks one again (one's own password change, the second factor's routes). `CheckLimits` is the one
place that holds them; any password checker (the sign-in, a route that asks for the current
password) asks it before checking and tells it how the check went.

Every sign-in attempt:
- `LoginAddressThrottle`: every attempt from one client address counts (BROKER_LOGIN_RATE).

A check without a device cookie of the account it names (see `orbalt.api.device_cookie`):
- `LoginFailureThrottle`: failed checks on that account from that address (BROKER_LOGIN_FAILURE_RATE).
- `LoginAccountFailureThrottle`: failed checks on that account from all addresses together
  (BROKER_LOGIN_ACCOUNT_FAILURE_RATE). Past it, only the browsers that signed in to the account
  before (their device cookie) still sign in to it.

A sign-in with a device cookie of its account:
- `LoginDeviceFailureThrottle`: failed attempts from the account's first device, and from all its
  other devices together (BROKER_LOGIN_DEVICE_FAILURE_RATE), in place of the two limits above.

Every check:
- `PasswordCheckThrottle`: password checks of the whole deployment (BROKER_LOGIN_CHECK_RATE), evenly
  spread, of which a share (BROKER_LOGIN_CHECK_DEVICE_SHARE) is kept for sign-ins with a device
  cookie. Past it, the attempt is refused before its password is hashed, so that a flood of
  sign-ins cannot keep the workers hashing, whatever cookie it carries.

A sign-in:
- `LoginAccountSuccessThrottle`: successful sign-ins to one account (BROKER_LOGIN_ACCOUNT_SUCCESS_RATE).

Only failures count towards the failure limits. The counts live in the cache (BROKER_CACHE_URL
shares them between workers). Every count of an account is kept under its lock-out epoch: lifting a
lock-out (`lift_lock_out`) moves the account to a new epoch, which starts with no failures.
"""

import hashlib
import json
import math

from django.conf import settings
from django.core.cache import cache
from rest_framework.exceptions import Throttled
from rest_framework.throttling import SimpleRateThrottle


class LoginAddressThrottle(SimpleRateThrottle):
    """Sign-in attempts from one client address."""

    scope = "login"

    def get_cache_key(self, request, view):
        return self.cache_format % {"scope": self.scope, "ident": request.ip}


def account_key(domain, username):
    """The account that a domain and user name (as typed) name, as a fixed-length key."""
    account = json.dumps([domain, username], ensure_ascii=True, default=repr)
    return hashlib.sha256(account.encode()).hexdigest()


def account_of(request):
    """The account a sign-in request names, as `account_key` gives it."""
    data = request.data if isinstance(request.data, dict) else {}
    return account_key(data.get("domain", ""), data.get("username", ""))


def _epoch_key(account):
    return "throttle_login_epoch_%s" % account


def account_epoch(account):
    """The account's lock-out epoch: the counts of its failures are kept under it."""
    return cache.get(_epoch_key(account), 0)


def lift_lock_out(domain, username):
    """Forget every failure counted on the account, from every address and device."""
    key = _epoch_key(account_key(domain, username))
    cache.add(key, 0, None)
    try:
        cache.incr(key)
    except ValueError:  # evicted in between: any new epoch will do
        cache.set(key, account_epoch(account_key(domain, username)) + 1, None)


def lift_lock_out_of(user):
    """Forget the failed checks counted on `user`'s account."""
    lift_lock_out(user.manager.name, user.name)


class FailureThrottle(SimpleRateThrottle):
    """Holds an attempt back once enough events were recorded for `ident`; the attempt itself does
    not count. The caller records an event (`record_failure`) when its check fails."""

    def __init__(self, ident):
        super().__init__()
        self.ident = ident

    def get_cache_key(self, request=None, view=None):
        return self.cache_format % {"scope": self.scope, "ident": self.ident}

    def allow_request(self, request=None, view=None):
        if self.rate is None:
            return True
        self.key = self.get_cache_key()
        self.history = self.recent_history()
        if len(self.history) >= self.num_requests:
            return self.throttle_failure()
        return True

    def recent_history(self):
        self.now = self.timer()
        history = self.cache.get(self.key, [])
        return [moment for moment in history if moment > self.now - self.duration]

    def record_failure(self, request=None, view=None):
        if self.rate is None:
            return
        self.key = self.get_cache_key()
        history = self.recent_history()
        history.insert(0, self.now)
        self.cache.set(self.key, history, self.duration)

    def forget(self):
        """Drop every recorded event."""
        self.cache.delete(self.get_cache_key())

    def count(self):
        """How many recorded events are within the period."""
        if self.rate is None:
            return 0
        self.key = self.get_cache_key()
        return len(self.recent_history())

    def wait(self):
        """Seconds until enough of the recorded events are old enough for one more attempt."""
        oldest_in_the_way = self.history[self.num_requests - 1]
        return max(0.0, oldest_in_the_way + self.duration - self.now)


class LoginFailureThrottle(FailureThrottle):
    """Failed checks on one account from one client address: ident is account key and address."""

    scope = "login_failures"

    def __init__(self, account, address):
        super().__init__("%s/%s" % (account, address))


class LoginAccountFailureThrottle(FailureThrottle):
    """Failed checks on one account from any address: ident is the account key."""

    scope = "login_account_failures"


class LoginDeviceFailureThrottle(FailureThrottle):
    """Failed sign-ins from a device of the account: ident is the account key and the device's bucket."""

    scope = "login_device_failures"


class LoginAccountSuccessThrottle(FailureThrottle):
    """Successful sign-ins to one account: ident is the account key."""

    scope = "login_account_successes"


def reserved_for_devices(slot, share):
    """Whether the check slot `slot` is kept for sign-ins with a device cookie: `share` percent of the
    slots, spread evenly."""
    return (slot + 1) * share // 100 > slot * share // 100


class PasswordCheckThrottle(SimpleRateThrottle):
    """Password checks of the whole deployment, evenly spread: a rate of N a period lets one check
    start in each N-th of the period, so that the checks never pile up on the workers at once. A share
    of the slots is kept for sign-ins with a device cookie (`for_device`); they take any other free
    slot too, and are refused like any other attempt once the slot is taken.

    The count is one atomic increment in the cache per check asked for, refused or not, so that
    all workers (and hosts) sharing the cache hold to one bound.
    """

    scope = "login_checks"

    def __init__(self, for_device=False):
        super().__init__()
        self.for_device = for_device

    def get_cache_key(self, request=None, view=None):
        return self.cache_format % {"scope": self.scope, "ident": int(self.now // self.spacing)}

    def allow_request(self, request=None, view=None):
        if self.rate is None:
            return True
        self.now = self.timer()
        self.spacing = self.duration / self.num_requests
        slot = int(self.now // self.spacing)
        if not self.for_device and reserved_for_devices(slot, settings.BROKER_LOGIN_CHECK_DEVICE_SHARE):
            return False
        key = self.get_cache_key()
        timeout = math.ceil(self.spacing) + 1
        self.cache.add(key, 0, timeout)
        try:
            checks = self.cache.incr(key)
        except ValueError:  # the slot's count expired in between
            self.cache.add(key, 1, timeout)
            checks = 1
        return checks <= 1

    def wait(self):
        """Seconds until the next slot (at least one: `Retry-After` counts whole seconds)."""
        return max(1, math.ceil(self.spacing - self.now % self.spacing))


class CheckLimits:
    """The bounds on one check of the password or a code of the account `domain`/`username` (as
    typed), made from `request`'s client address.

    `device` is the bucket of the sign-in's device cookie of the account (see `LoginView`), None
    without one; a route that checks the password of a signed-in operator again has none (the
    device cookie is sent to the sign-in only). `sign_in` bounds the successes too.
    """

    def __init__(self, request, domain, username, device=None, sign_in=False):
        self.request = request
        self.account = "%s.%s" % (account_key(domain, username), account_epoch(account_key(domain, username)))
        self.device = device
        if device is None:
            self.failures = [LoginFailureThrottle(self.account, request.ip), LoginAccountFailureThrottle(self.account)]
        else:
            self.failures = [LoginDeviceFailureThrottle("%s/%s" % (self.account, device))]
        self.successes = LoginAccountSuccessThrottle(self.account) if sign_in else None

    def wait(self):
        """Seconds to wait when the check must not be made now, else None. A check that may be made
        is counted towards the deployment's bound."""
        limits = self.failures + ([self.successes] if self.successes is not None else [])
        waits = [limit.wait() for limit in limits if not limit.allow_request()]
        if waits:
            return max(waits)
        checks = PasswordCheckThrottle(for_device=self.device is not None)
        if not checks.allow_request():
            return checks.wait()
        return None

    def hold_back(self):
        """Raise `Throttled` (429 with `Retry-After`) when the check must not be made now."""
        wait = self.wait()
        if wait is not None:
            raise Throttled(wait)

    def failed(self):
        for limit in self.failures:
            limit.record_failure()

    def succeeded(self):
        """A right password (and code): this device's (or this address's) failures are forgotten; a
        sign-in counts towards the account's successes."""
        self.failures[0].forget()
        if self.successes is not None:
            self.successes.record_failure()


def account_failures(domain, username):
    """How many failed checks the account has from all addresses within the period, and whether they
    shut it to browsers without its device cookie."""
    limit = LoginAccountFailureThrottle(
        "%s.%s" % (account_key(domain, username), account_epoch(account_key(domain, username)))
    )
    count = limit.count()
    return count, limit.rate is not None and count >= limit.num_requests
