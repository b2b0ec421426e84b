"""Ending sessions (sign-in tokens): what the session routes, the user changes and the commands share.

A session ends at its lifetime, after its idle limit (both left to the token itself), at sign-out,
when its owner ends it, and when its user's password is set or the user is blocked or made
inactive. A new password that the user sets itself keeps the session it was set from; one set by
anyone else, a block and an inactivation end them all. Nothing revives an ended session.
"""

from orbalt.access_audit import record_sessions_ended
from orbalt.models import AuthToken
from tolvan.core.util.State import State

# Which of a user's sessions an entry of the audit trail says were ended.
ONE, OTHERS, ALL = "one", "others", "all"


def end_sessions(user, keep=None):
    """End every session of `user` but the token `keep`; the number ended."""
    tokens = AuthToken.objects.filter(user=user)
    if keep is not None:
        tokens = tokens.exclude(pk=keep.pk)
    ended, _ = tokens.delete()
    return ended


def end_sessions_of_change(request, user, password_set, state_before):
    """End the sessions a change of `user` by the operator of `request` ends, and record it when any did.

    A new password ends every session but the operator's own one when the user set it itself,
    every session otherwise; a block or an inactivation of an active user ends all of them.
    """
    locked = state_before == State.ACTIVE and user.state != State.ACTIVE
    if not (password_set or locked):
        return 0
    own = request is not None and getattr(request.user, "pk", None) == user.pk and not locked
    keep = request.auth if own else None
    ended = end_sessions(user, keep=keep)
    if ended and request is not None:
        record_sessions_ended(request, user, OTHERS if keep is not None else ALL)
    return ended
