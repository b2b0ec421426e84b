import hashlib

from rest_framework.throttling import SimpleRateThrottle


class LoginAddressThrottle(SimpleRateThrottle):
    """Sign-in attempts from one client address."""

    scope = "login"

    def get_cache_key(self, request, view):
        return self.cache_format % {"scope": self.scope, "ident": request.ip}


class LoginAccountThrottle(SimpleRateThrottle):
    """Sign-in attempts on one account, from any address."""

    scope = "login_account"

    def get_cache_key(self, request, view):
        data = request.data if isinstance(request.data, dict) else {}
        account = "%s/%s" % (data.get("domain", ""), data.get("username", ""))
        return self.cache_format % {"scope": self.scope, "ident": hashlib.sha256(account.encode()).hexdigest()}
