"""Token sign-in: `Authorization: Token <key>`."""

from django.utils import timezone
from django.utils.translation import gettext as _
from rest_framework import authentication, exceptions

from orbalt.models import AuthToken, hash_token
from tolvan.core.util.State import State


class TokenAuthentication(authentication.BaseAuthentication):
    keyword = "Token"

    def authenticate(self, request):
        words = authentication.get_authorization_header(request).split()
        if not words or words[0].lower() != self.keyword.lower().encode():
            return None
        if len(words) != 2:
            raise exceptions.AuthenticationFailed(_("Invalid token header."))
        try:
            key = words[1].decode()
        except UnicodeError:
            raise exceptions.AuthenticationFailed(_("Invalid token.")) from None
        return self.authenticate_key(key)

    def authenticate_key(self, key):
        """The user and token of `key`; a token past its lifetime or its idle limit signs in no one."""
        token = AuthToken.objects.select_related("user__manager").filter(key_hash=hash_token(key)).first()
        now = timezone.now()
        if token is None or token.user.state != State.ACTIVE or token.is_expired(now):
            raise exceptions.AuthenticationFailed(_("Invalid token.")) from None
        token.mark_used(now)
        return token.user, token

    def authenticate_header(self, request):
        return self.keyword
