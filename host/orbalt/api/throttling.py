"""Limits on sign-in.

- `LoginAddressThrottle`: every attempt from one client address counts (BROKER_LOGIN_RATE).
- `LoginFailureThrottle`: failed attempts on one account from one address (BROKER_LOGIN_FAILURE_RATE).
- `LoginAccountFailureThrottle`: failed attempts on one account from all addresses together
  (BROKER_LOGIN_ACCOUNT_FAILURE_RATE), set high enough that strangers cannot lock an account out.

Only failures count towards the last two, so the right password from an address that has not
failed is never held back by someone else's guesses.
"""

import hashlib
import json

from rest_framework.throttling import SimpleRateThrottle


class LoginAddressThrottle(SimpleRateThrottle):
    """Sign-in attempts from one client address."""

    scope = "login"

    def get_cache_key(self, request, view):
        return self.cache_format % {"scope": self.scope, "ident": request.ip}


def account_of(request):
    """The account a sign-in names, domain and user name as typed, as a fixed-length key."""
    data = request.data if isinstance(request.data, dict) else {}
    account = json.dumps([data.get("domain", ""), data.get("username", "")], ensure_ascii=True, default=repr)
    return hashlib.sha256(account.encode()).hexdigest()


class FailureThrottle(SimpleRateThrottle):
    """Holds a request back once enough failures were recorded; the request itself does not count.
    The view calls `record_failure` when a sign-in fails."""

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


class LoginFailureThrottle(FailureThrottle):
    """Failed sign-ins on one account from one client address."""

    scope = "login_failures"

    def get_cache_key(self, request, view):
        return self.cache_format % {"scope": self.scope, "ident": "%s/%s" % (account_of(request), request.ip)}


class LoginAccountFailureThrottle(FailureThrottle):
    """Failed sign-ins on one account from any address."""

    scope = "login_account_failures"

    def get_cache_key(self, request, view):
        return self.cache_format % {"scope": self.scope, "ident": account_of(request)}
