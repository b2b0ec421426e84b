"""Token sign-in: `Authorization: Token <key>`."""

from django.utils import timezone
from django.utils.translation import gettext as _
from rest_framework import authentication, exceptions

from orbalt import second_factor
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
        user, token = self.authenticate_key(key)
        if not self.second_factor_exempt(request) and second_factor.enrolment_pending(user):
            raise second_factor.SecondFactorEnrolmentRequired()
        return user, token

    @staticmethod
    def second_factor_exempt(request):
        """Whether the route is open to an operator who must still enrol in two-factor sign-in: enrolment,
        who-am-I and sign-out."""
        view = getattr(request, "parser_context", {}).get("view")
        return bool(getattr(view, "second_factor_exempt", False))

    def authenticate_key(self, key):
        """The user and token of `key`; a token past its lifetime or its idle limit signs in no one."""
        token = (
            AuthToken.objects.select_related("user__manager", "user__operator_scope")
            .filter(key_hash=hash_token(key))
            .first()
        )
        now = timezone.now()
        if token is None or token.user.state != State.ACTIVE or token.is_expired(now):
            raise exceptions.AuthenticationFailed(_("Invalid token.")) from None
        token.mark_used(now)
        return token.user, token

    def authenticate_header(self, request):
        return self.keyword
