"""Limits on sign-in.

Every attempt:
- `LoginAddressThrottle`: every attempt from one client address counts (BROKER_LOGIN_RATE).

An attempt without a device cookie of the account it names (see `orbalt.api.device_cookie`):
- `LoginFailureThrottle`: failed attempts on that account from that address (BROKER_LOGIN_FAILURE_RATE).
- `LoginAccountFailureThrottle`: failed attempts on that account from all addresses together
  (BROKER_LOGIN_ACCOUNT_FAILURE_RATE). Past it, only the browsers that signed in to the account
  before (their device cookie) still sign in to it.
- `PasswordCheckThrottle`: password checks of the whole deployment (BROKER_LOGIN_CHECK_RATE), evenly
  spread. Past it, the attempt is refused before its password is hashed, so that a flood of
  sign-ins cannot keep the workers hashing.

An attempt with a device cookie of its account:
- `LoginDeviceFailureThrottle`: failed attempts from that device (BROKER_LOGIN_DEVICE_FAILURE_RATE),
  in place of the two failure limits above. Its password checks count towards the deployment's,
  but are not refused by it.

Only failures count towards the failure limits, and their counts live in the cache
(BROKER_CACHE_URL shares them between workers).
"""

import hashlib
import json
import math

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


class FailureThrottle(SimpleRateThrottle):
    """Holds an attempt back once enough failures were recorded for `ident`; the attempt itself does
    not count. The view calls `record_failure` when a sign-in fails."""

    def __init__(self, ident):
        super().__init__()
        self.ident = ident

    def get_cache_key(self, request, view):
        return self.cache_format % {"scope": self.scope, "ident": self.ident}

    def allow_request(self, request, view):
        if self.rate is None:
            return True
        self.key = self.get_cache_key(request, view)
        self.history = self.recent_history()
        if len(self.history) >= self.num_requests:
            return self.throttle_failure()
        return True

    def recent_history(self):
        self.now = self.timer()
        history = self.cache.get(self.key, [])
        return [moment for moment in history if moment > self.now - self.duration]

    def record_failure(self, request, view):
        if self.rate is None:
            return
        self.key = self.get_cache_key(request, view)
        history = self.recent_history()
        history.insert(0, self.now)
        self.cache.set(self.key, history, self.duration)

    def wait(self):
        """Seconds until enough of the recorded failures are old enough for one more attempt."""
        oldest_in_the_way = self.history[self.num_requests - 1]
        return max(0.0, oldest_in_the_way + self.duration - self.now)


class LoginFailureThrottle(FailureThrottle):
    """Failed sign-ins on one account from one client address: ident is account key and address."""

    scope = "login_failures"

    def __init__(self, account, address):
        super().__init__("%s/%s" % (account, address))


class LoginAccountFailureThrottle(FailureThrottle):
    """Failed sign-ins on one account from any address: ident is the account key."""

    scope = "login_account_failures"


class LoginDeviceFailureThrottle(FailureThrottle):
    """Failed sign-ins from one device cookie: ident is the device's own random id."""

    scope = "login_device_failures"


class PasswordCheckThrottle(SimpleRateThrottle):
    """Password checks of the whole deployment, evenly spread: a rate of N a period lets one check
    start in each N-th of the period, so that the checks never pile up on the workers at once.

    The count is one atomic increment in the cache per check asked for, refused or not, so that
    all workers (and hosts) sharing the cache hold to one bound.
    """

    scope = "login_checks"

    def get_cache_key(self, request, view):
        return self.cache_format % {"scope": self.scope, "ident": int(self.now // self.spacing)}

    def allow_request(self, request, view):
        if self.rate is None:
            return True
        self.now = self.timer()
        self.spacing = self.duration / self.num_requests
        key = self.get_cache_key(request, view)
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
