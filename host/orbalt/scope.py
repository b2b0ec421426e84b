"""Operators' scopes: the domains an operator administers.

An operator without a scope (`OperatorScope`) administers every domain. One with a scope sees and
changes only its domains: every route under another domain answers 404, as for a domain that does
not exist, before anything of the domain is read or locked; its domain listing, dashboard and audit
trail hold only its domains. Who may set a scope, and whom a scoped operator may change, are rules
of `orbalt.rights`.
"""

from django.http import Http404

from orbalt.models import OperatorScope
from tolvan.core.util.model import processUuid
from tolvan.models import Authenticator

# What `scope_of` answers for an operator who administers every domain.
EVERY_DOMAIN = None


def scope_of(user):
    """The uuids of the domains `user` administers (a frozenset), or EVERY_DOMAIN.

    Read once a user object. The operator of a request comes with whether it has a scope at all
    (see TokenAuthentication), so that one without a scope costs no query.
    """
    cached = user.__dict__.get("_scope_domains", False)
    if cached is not False:
        return cached
    try:
        scope = user.operator_scope
    except OperatorScope.DoesNotExist:
        domains = EVERY_DOMAIN
    else:
        domains = frozenset(scope.domains.values_list("uuid", flat=True))
    user._scope_domains = domains
    return domains


def forget_scope(user):
    """Drop what `scope_of` read of `user`, after its scope changed."""
    user.__dict__.pop("_scope_domains", None)
    user._state.fields_cache.pop("operator_scope", None)


def set_scope(user, domains):
    """Give `user` the scope of the domain uuids `domains`; none: every domain."""
    if not domains:
        OperatorScope.objects.filter(user=user).delete()
    else:
        scope, _created = OperatorScope.objects.get_or_create(user=user)
        scope.domains.set(Authenticator.objects.filter(uuid__in=domains))
    forget_scope(user)


def keep_within_maker_scope(maker, user):
    """An operator made by an operator with a scope (a user given administrator status) administers
    only its maker's domains, unless it was given a scope of its own."""
    if maker is None or not (user.is_admin or user.is_superuser):
        return
    own = scope_of(maker)
    if own is not EVERY_DOMAIN and scope_of(user) is EVERY_DOMAIN:
        set_scope(user, own)


def is_within(inner, outer):
    """Whether the scope `inner` reaches no domain that `outer` does not (EVERY_DOMAIN reaches all)."""
    if outer is EVERY_DOMAIN:
        return True
    return inner is not EVERY_DOMAIN and inner <= outer


def reaches(user, domain_uuid):
    """Whether `user` administers the domain of `domain_uuid`, in any form a route may write it."""
    domains = scope_of(user)
    if domains is EVERY_DOMAIN:
        return True
    lowered = domain_uuid.lower()
    return lowered in domains or processUuid(lowered) in domains


def refuse_outside_scope(user, view):
    """404 when the route of `view` names a domain that `user` does not administer.

    The answer is the one the route gives for a domain that does not exist: the record it names is
    not found, or else its domain is not. Only the scope is read.
    """
    domain_uuid = getattr(view, "kwargs", {}).get("auth_uuid")
    if domain_uuid is None or reaches(user, domain_uuid):
        return
    # A description of the route (OPTIONS) looks no record up: only its domain.
    names_record = "uuid" in view.kwargs and view.request.method != "OPTIONS"
    model = getattr(view, "model", None) if names_record else None
    raise Http404("No %s matches the given query." % (model or Authenticator)._meta.object_name)


def visible_domains(user, domains):
    """The domains among the query set `domains` that `user` administers."""
    scope = scope_of(user)
    return domains if scope is EVERY_DOMAIN else domains.filter(uuid__in=scope)


def visible_users(user, users):
    """The users among the query set `users` whose domains `user` administers."""
    scope = scope_of(user)
    return users if scope is EVERY_DOMAIN else users.filter(manager__uuid__in=scope)


def visible_entries(user, entries):
    """The audit entries among the query set `entries` that are about domains `user` administers."""
    scope = scope_of(user)
    return entries if scope is EVERY_DOMAIN else entries.filter(domain__in=scope)
