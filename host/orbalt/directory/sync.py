"""A sync makes a directory domain's users and groups follow its directory.

- People found become users (name, real name); those whose real name changed, or who were made
  inactive and are back, are changed. People gone are made inactive, never deleted (their history
  and audit entries stay), and their sessions end. A user an operator blocked stays blocked.
- Groups found become plain groups of the domain. A plain group the directory no longer holds is
  kept (its pools stay assigned) but loses its members. Meta groups are the broker's own.
- Memberships of plain groups follow the directory exactly, added and removed; with nested groups,
  a person is a member of every group above the ones that name it.
- Roles mapped from directory groups (`role_map`, group name -> role name) follow the memberships:
  members of a mapped group hold its role, users of the domain outside every group mapped to a role
  lose it.

It reads with paged searches and writes in batches, keeping in memory only the names and numbers
of the domain's users, groups and memberships. People are read and written first, and nobody is
made inactive unless the whole people search succeeded; memberships change only after the whole
groups search succeeded. A sync interrupted halfway leaves what it wrote, which the next completes.

Two syncs of one domain never run at once: a sync takes the source's lease (`sync_started`), and
another finds it taken (`SyncRunning`) until the first ends, or until the lease is `LEASE` old (a
sync whose process died).
"""

import datetime
import logging
from collections import defaultdict

from django.db import transaction
from django.db.models import Q
from django.utils import timezone

from orbalt.directory.client import ServiceConnection, all_values, first_value
from orbalt.models import AuthToken
from tolvan.core.util.State import State
from tolvan.models import DirectorySource, Group, Role, User

logger = logging.getLogger(__name__)

LEASE = datetime.timedelta(hours=1)
BATCH = 1000

COUNTS = (
    "users_created",
    "users_changed",
    "users_retired",
    "groups_created",
    "groups_retired",
    "memberships_added",
    "memberships_removed",
    "roles_added",
    "roles_removed",
)


class SyncRunning(Exception):
    """Another sync of the domain holds its lease."""


def normalized_dn(dn):
    return ",".join(part.strip() for part in str(dn).lower().split(","))


def chunks(items, size=BATCH):
    items = list(items)
    for start in range(0, len(items), size):
        yield items[start : start + size]


def sync_domain(domain):
    """Sync `domain` with its directory; the counts of what changed. Raises `SyncRunning` when another
    sync holds the domain, `DirectoryUnavailable` when the directory fails (recorded as the last sync's error)."""
    source = DirectorySource.objects.select_related("domain").get(domain=domain)
    now = timezone.now()
    taken = DirectorySource.objects.filter(
        Q(sync_started__isnull=True) | Q(sync_started__lt=now - LEASE), pk=source.pk
    ).update(sync_started=now)
    if not taken:
        raise SyncRunning(domain.name)
    counts = dict.fromkeys(COUNTS, 0)
    warnings = []
    try:
        with ServiceConnection(source) as directory:
            Sync(source, directory, counts, warnings).run()
    except Exception as error:
        DirectorySource.objects.filter(pk=source.pk).update(
            sync_started=None, last_sync=timezone.now(), last_sync_counts=counts, last_sync_error=str(error)
        )
        raise
    DirectorySource.objects.filter(pk=source.pk).update(
        sync_started=None, last_sync=timezone.now(), last_sync_counts=counts, last_sync_error="\n".join(warnings)
    )
    return counts


class Sync:
    def __init__(self, source, directory, counts, warnings):
        self.source, self.directory, self.counts, self.warnings = source, directory, counts, warnings
        self.domain = source.domain
        self.user_of_dn = {}  # normalized DN of a person -> user id
        self.groups_of_user = []  # (user id, normalized group DN), with `memberOf`

    def run(self):
        self.sync_people()
        self.sync_groups()

    # People.

    def sync_people(self):
        source = self.source
        known = {
            name: (pk, real_name, state)
            for name, pk, real_name, state in User.objects.filter(manager=self.domain).values_list(
                "name", "pk", "real_name", "state"
            )
        }
        attributes = [source.user_name_attribute, source.real_name_attribute]
        if source.membership == DirectorySource.MEMBER_OF:
            attributes.append("memberOf")
        seen = set()
        page = []
        for dn, values in self.directory.entries(source.user_base, source.user_filter, attributes):
            name = first_value(values, source.user_name_attribute)
            if not name or name in seen or len(name) > User._meta.get_field("name").max_length:
                if name and name not in seen:
                    self.warnings.append("person %s: user name longer than the broker keeps" % dn)
                continue
            seen.add(name)
            real_name = first_value(values, source.real_name_attribute)[: User._meta.get_field("real_name").max_length]
            page.append((normalized_dn(dn), name, real_name, all_values(values, "memberOf")))
            if len(page) >= BATCH:
                self.write_people(page, known)
                page = []
        self.write_people(page, known)
        self.retire([pk for name, (pk, _, state) in known.items() if name not in seen and state == State.ACTIVE])

    def write_people(self, page, known):
        new, changed = [], []
        for _dn, name, real_name, _groups in page:
            if name not in known:
                new.append(User(name=name, real_name=real_name, manager=self.domain))
                continue
            pk, known_real_name, state = known[name]
            reactivated = state == State.INACTIVE
            if known_real_name != real_name or reactivated:
                changed.append(User(pk=pk, real_name=real_name, state=State.ACTIVE if reactivated else state))
        with transaction.atomic():
            created = User.objects.bulk_create(new, batch_size=BATCH)
            if changed:
                User.objects.bulk_update(changed, ["real_name", "state"], batch_size=BATCH)
        for user in created:
            known[user.name] = (user.pk, user.real_name, user.state)
        self.counts["users_created"] += len(created)
        self.counts["users_changed"] += len(changed)
        for dn, name, _real_name, groups in page:
            pk = known[name][0]
            self.user_of_dn[dn] = pk
            self.groups_of_user.extend((pk, normalized_dn(group)) for group in groups)

    def retire(self, user_ids):
        for chunk in chunks(user_ids):
            with transaction.atomic():
                User.objects.filter(pk__in=chunk).update(state=State.INACTIVE)
                AuthToken.objects.filter(user_id__in=chunk).delete()
        self.counts["users_retired"] += len(user_ids)

    # Groups and memberships.

    def sync_groups(self):
        source = self.source
        plain = dict(Group.objects.filter(manager=self.domain, is_meta=False).values_list("name", "pk"))
        meta = set(Group.objects.filter(manager=self.domain, is_meta=True).values_list("name", flat=True))
        members_of_group = {}  # normalized group DN -> member DNs (normalized)
        parents = defaultdict(set)  # normalized group DN -> the group DNs it is a member of
        group_of_dn = {}
        new = []
        attributes = [source.group_name_attribute, "member", "memberOf"]
        for dn, values in self.directory.entries(source.group_base, source.group_filter, attributes):
            name = first_value(values, source.group_name_attribute)
            if not name or len(name) > Group._meta.get_field("name").max_length:
                continue
            if name in meta:
                self.warnings.append("group %s: its name is taken by a meta group of the domain" % name)
                continue
            dn = normalized_dn(dn)
            if name not in plain:
                new.append(Group(name=name, manager=self.domain))
                plain[name] = None
            group_of_dn[dn] = name
            if source.membership == DirectorySource.MEMBER:
                members_of_group[dn] = {normalized_dn(member) for member in all_values(values, "member")}
            else:
                parents[dn].update(normalized_dn(parent) for parent in all_values(values, "memberOf"))
        for group in Group.objects.bulk_create(new, batch_size=BATCH):
            plain[group.name] = group.pk
        self.counts["groups_created"] += len(new)
        if source.membership == DirectorySource.MEMBER:
            for dn, members in members_of_group.items():
                for member in members:
                    if member in group_of_dn:
                        parents[member].add(dn)
        group_ids = {dn: plain[name] for dn, name in group_of_dn.items()}
        wanted = self.wanted_memberships(group_ids, members_of_group, parents)
        found = set(group_ids.values())
        self.counts["groups_retired"] = sum(
            1
            for name, pk in plain.items()
            if pk not in found and Group.users.through.objects.filter(group_id=pk).exists()
        )
        self.follow_memberships(wanted, list(plain.values()))
        self.follow_roles(wanted, group_ids, group_of_dn)

    def wanted_memberships(self, group_ids, members_of_group, parents):
        """The (group id, user id) pairs the directory holds, through nested groups when the source says so."""
        direct = set()
        if self.source.membership == DirectorySource.MEMBER:
            for dn, members in members_of_group.items():
                for member in members:
                    user = self.user_of_dn.get(member)
                    if user is not None:
                        direct.add((dn, user))
        else:
            direct = {(dn, user) for user, dn in self.groups_of_user if dn in group_ids}
        if self.source.nested_groups:
            above = {}
            for dn in group_ids:
                above[dn] = ancestors(dn, parents)
            direct = {(parent, user) for dn, user in direct for parent in above[dn] | {dn} if parent in group_ids}
        self.groups_of_user = []
        return {(group_ids[dn], user) for dn, user in direct}

    def follow_memberships(self, wanted, group_ids):
        through = Group.users.through
        held = set(through.objects.filter(group_id__in=group_ids).values_list("group_id", "user_id").iterator(BATCH))
        added = wanted - held
        removed = held - wanted
        for chunk in chunks(added):
            through.objects.bulk_create([through(group_id=group, user_id=user) for group, user in chunk])
        by_group = defaultdict(list)
        for group, user in removed:
            by_group[group].append(user)
        for group, users in by_group.items():
            for chunk in chunks(users):
                through.objects.filter(group_id=group, user_id__in=chunk).delete()
        self.counts["memberships_added"] += len(added)
        self.counts["memberships_removed"] += len(removed)

    def follow_roles(self, wanted, group_ids, group_of_dn):
        mapping = self.source.role_map or {}
        if not mapping:
            return
        roles = dict(Role.objects.filter(name__in=set(mapping.values())).values_list("name", "pk"))
        for group, role in mapping.items():
            if role not in roles:
                self.warnings.append("role %s mapped from group %s does not exist" % (role, group))
        role_of_group = {
            group_ids[dn]: roles[mapping[name]]
            for dn, name in group_of_dn.items()
            if name in mapping and mapping[name] in roles
        }
        wanted_roles = {(user, role_of_group[group]) for group, user in wanted if group in role_of_group}
        through = User.roles.through
        held = set(
            through.objects.filter(user__manager=self.domain, role_id__in=set(roles.values())).values_list(
                "user_id", "role_id"
            )
        )
        added, removed = wanted_roles - held, held - wanted_roles
        for chunk in chunks(added):
            through.objects.bulk_create([through(user_id=user, role_id=role) for user, role in chunk])
        for user, role in removed:
            through.objects.filter(user_id=user, role_id=role).delete()
        self.counts["roles_added"] += len(added)
        self.counts["roles_removed"] += len(removed)


def ancestors(dn, parents):
    """Every group above `dn` through `parents`, cycles included once."""
    found, todo = set(), [dn]
    while todo:
        for parent in parents.get(todo.pop(), ()):
            if parent not in found and parent != dn:
                found.add(parent)
                todo.append(parent)
    return found
