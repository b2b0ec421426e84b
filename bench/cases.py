"""The benchmarked operations: each view call, and its floor.

The floor of an operation is the queries that the operation is required to make, sent on the
driver's cursor, their rows fetched whole and encoded with orjson, and no view code: what any
implementation of the operation pays at least. Every case names the data it runs on and the size it shows.

The floors of the users, groups, members and log listings build the very answer the view gives (an
object an entry, keyed as the answer is, each entry's related names in it), as plainly as Python
and orjson allow: the bench checks that they give the view's bytes. The other floors encode their
rows as the driver gives them, which is less than their answers hold.
"""

import datetime
import gc
from collections.abc import Callable
from dataclasses import dataclass, field
from itertools import repeat

import orjson
from django.db import connection
from django.db.models import Count
from django.db.models.expressions import RawSQL
from django.utils import timezone

from orbalt.api.webui.views.dashboard import Dashboard
from orbalt.api.webui.views.pellam import AuthGroupManagers
from orbalt.api.webui.views.varnel import AuthUserManagers
from tolvan.core.util import log
from tolvan.core.util.State import State
from tolvan.lookups import BOUND_KEYS_AT_MOST, KeyArray
from tolvan.models import (
    Authenticator,
    DeployedService,
    Group,
    Image,
    LogEntry,
    Provider,
    Role,
    Service,
    User,
    UserService,
)

USER_FIELDS = ("uuid", "name", "real_name", "comments", "state", "is_admin", "pk", "pk", "last_access")
# The keys of an entry of each answer that a floor builds, in the order of the fields above.
USER_KEYS = ("id", "name", "real_name", "comments", "state", "is_admin", "roles", "groups", "last_access")
GROUP_FIELDS = ("uuid", "name", "comments", "is_meta", "meta_if_any", "pk")
GROUP_KEYS = ("id", "name", "comments", "type", "meta_if_any", "groups")
MEMBER_FIELDS = ("uuid", "name", "real_name", "state", "last_access")
MEMBER_KEYS = ("id", "name", "real_name", "state", "last_access")
POOL_FIELDS = ("uuid", "name", "image__thumb64", "services_in_error")
SERVICE_FIELDS = (
    "uuid",
    "friendly_name",
    "state",
    "src_ip",
    "src_hostname",
    "in_use",
    "creation_date",
    "deployed_service__uuid",
    "deployed_service__name",
)
LOG_FIELDS = ("created", "level", "source", "message")
LOG_KEYS = ("date", "level", "source", "message")
MOMENT = datetime.datetime(2025, 3, 4, 5, 6, 7, 890000, tzinfo=datetime.UTC)


def collector_paused(floor):
    """The floor with the collector paused while it runs: as the listings pause it while they build
    their answers, so that neither side pays its passes over the rows it holds."""

    def run():
        enabled = gc.isenabled()
        gc.disable()
        try:
            return floor()
        finally:
            if enabled:
                gc.enable()

    return run


@dataclass
class Case:
    name: str
    size: str
    view: Callable  # () -> the view's rendered answer (bytes)
    floor: Callable  # () -> the floor's answer (bytes), run with the collector paused
    before: Callable = None  # () -> the answer of the record-by-record path, where there is one
    heavy: bool = True
    same_answer: bool = False  # the floor builds the view's very answer (checked by the bench)
    notes: list = field(default_factory=list)

    def __post_init__(self):
        self.floor = collector_paused(self.floor)


# ---- data -----------------------------------------------------------------------------------


def users_of(domain, count, prefix, roles):
    users = User.objects.bulk_create(
        User(
            name="%s%06d" % (prefix, index),
            real_name="Пользователь %d" % index if index % 3 else "",
            comments="" if index % 2 else "comment %d" % index,
            state=(State.ACTIVE, State.INACTIVE, State.BLOCKED)[index % 3],
            is_admin=index % 50 == 0,
            last_access=MOMENT + datetime.timedelta(seconds=index),
            manager=domain,
        )
        for index in range(count)
    )
    through = User.roles.through
    through.objects.bulk_create(
        through(user_id=user.pk, role_id=roles[index % len(roles)].pk) for index, user in enumerate(users) if index % 4
    )
    return users


def users_by_sql(domain, count, roles, groups):
    """The rows of `users_of` and of the domain's groups, made by the database itself (PostgreSQL)."""
    user, user_roles, group_users = (table(model) for model in (User, User.roles.through, Group.users.through))
    with connection.cursor() as cursor:
        cursor.execute(
            "INSERT INTO %s (uuid, name, real_name, comments, state, password, is_admin, is_superuser,"
            " last_access, manager_id, modified_by)"
            " SELECT gen_random_uuid()::text, 'user' || lpad(i::text, 6, '0'),"
            " CASE WHEN mod(i, 3) <> 0 THEN 'Пользователь ' || i ELSE '' END,"
            " CASE WHEN mod(i, 2) <> 0 THEN '' ELSE 'comment ' || i END,"
            " (ARRAY[%%s, %%s, %%s])[mod(i, 3) + 1], '', mod(i, 50) = 0, false, %%s + i * interval '1 second', %%s, ''"
            " FROM generate_series(0, %%s) AS i" % user,
            [State.ACTIVE, State.INACTIVE, State.BLOCKED, MOMENT, domain.pk, count - 1],
        )
        numbered = "SELECT id, row_number() OVER (ORDER BY id) - 1 AS i FROM %s WHERE manager_id = %%s" % user
        cursor.execute(
            "INSERT INTO %s (user_id, role_id) SELECT id, (ARRAY[%%s, %%s, %%s])[mod(i, 3) + 1] FROM (%s) AS u"
            " WHERE mod(i, 4) <> 0" % (user_roles, numbered),
            [*(role.pk for role in roles), domain.pk],
        )
        cursor.execute(
            "INSERT INTO %s (group_id, user_id) SELECT (%%s::bigint[])[mod(i, 20) + 1], id FROM (%s) AS u"
            " WHERE mod(i, 3) <> 0" % (group_users, numbered),
            ["{%s}" % ",".join(str(group.pk) for group in groups), domain.pk],
        )


def add_members(group, users):
    through = Group.users.through
    through.objects.bulk_create(through(group_id=group.pk, user_id=user.pk) for user in users)


def build_data(sizes):
    """One database holding the data of every case."""
    Authenticator.objects.all().delete()
    Role.objects.all().delete()
    Provider.objects.all().delete()
    Image.objects.all().delete()
    roles = [Role.objects.create(name="role %d" % index) for index in range(3)]
    data = {"roles": roles}
    home = Authenticator.objects.create(name="Bench")
    data["operator"] = User.objects.create(name="operator", manager=home, is_admin=True, is_superuser=True)
    for count in sizes["users"]:
        domain = Authenticator.objects.create(name="users %d" % count)
        groups = Group.objects.bulk_create(Group(name="g%03d" % index, manager=domain) for index in range(20))
        data["users %d" % count] = domain
        if count in sizes.get("large users", ()):
            users_by_sql(domain, count, roles, groups)
            continue
        users = users_of(domain, count, "user", roles)
        through = Group.users.through
        through.objects.bulk_create(
            through(group_id=groups[index % 20].pk, user_id=user.pk) for index, user in enumerate(users) if index % 3
        )
        data["users domain"], data["many users"] = domain, users

    groups_domain = Authenticator.objects.create(name="groups")
    count = sizes["groups"]
    groups = Group.objects.bulk_create(
        Group(name="group%05d" % index, manager=groups_domain, is_meta=index % 4 == 0, comments="c" * (index % 5))
        for index in range(count)
    )
    plain = [group for group in groups if not group.is_meta]
    through = Group.groups.through
    through.objects.bulk_create(
        through(from_group_id=group.pk, to_group_id=plain[(index + step) % len(plain)].pk)
        for index, group in enumerate(groups)
        if group.is_meta
        for step in range(3)
    )
    data["groups domain"] = groups_domain

    # Members: one plain group, and meta groups whose member groups share a core of users.
    members_domain = data["users domain"]
    plain_group = Group.objects.create(name="plain members", manager=members_domain)
    add_members(plain_group, users[: sizes["plain members"]])
    data["plain group"] = plain_group
    per_group = sizes["member group"]
    core = users[: per_group // 2]
    member_groups = []
    for index in range(max(sizes["meta members"])):
        member = Group.objects.create(name="member %02d" % index, manager=members_domain)
        own = users[per_group // 2 + index * (per_group // 2) : per_group // 2 + (index + 1) * (per_group // 2)]
        add_members(member, core + own)
        member_groups.append(member)
    for count in sizes["meta members"]:
        for any_member in (True, False):
            meta = Group.objects.create(
                name="meta %d %s" % (count, "any" if any_member else "all"),
                manager=members_domain,
                is_meta=True,
                meta_if_any=any_member,
            )
            meta.groups.set(member_groups[:count])
            data["meta %d %s" % (count, "any" if any_member else "all")] = meta

    # Pools: one group holding many, each pool with a few services; a user reaching pools through groups.
    provider = Provider.objects.create(name="provider")
    service = Service.objects.create(name="service", provider=provider)
    image = Image.objects.create(name="image", thumb64="aW1hZ2U=" * 40)
    pools = DeployedService.objects.bulk_create(
        DeployedService(name="pool %04d" % index, service=service, image=image if index % 2 else None)
        for index in range(sizes["pools"])
    )
    UserService.objects.bulk_create(
        UserService(deployed_service=pool, state=(State.USABLE, State.ERROR, State.REMOVED, State.ERROR)[step])
        for pool in pools
        for step in range(4 if pools.index(pool) % 5 else 3)
    )
    pools_group = Group.objects.create(name="pools", manager=members_domain)
    pools_group.deployedServices.set(pools)
    data["pools group"] = pools_group
    reacher = User.objects.create(name="reacher", manager=members_domain)
    per_reached = len(pools) // sizes["reaching groups"]
    for index in range(sizes["reaching groups"]):
        group = Group.objects.create(name="reach %02d" % index, manager=members_domain)
        group.users.add(reacher)
        group.deployedServices.set(pools[index * per_reached : (index + 1) * per_reached])
    data["reacher"] = reacher

    # Services and log entries of one user.
    owner = User.objects.create(name="owner", manager=members_domain)
    UserService.objects.bulk_create(
        UserService(
            deployed_service=pools[index % len(pools)],
            user=owner,
            friendly_name="desktop %d" % index,
            state=State.USABLE if index % 10 else State.REMOVED,
            src_ip="10.0.%d.%d" % (index // 250, index % 250) if index % 2 else "",
            src_hostname="host%d" % index,
            in_use=index % 3 == 0,
        )
        for index in range(sizes["services"] * 10 // 9 + 1)
    )
    now = timezone.now()
    LogEntry.objects.bulk_create(
        LogEntry(
            owner_type="user",
            owner_id=owner.pk,
            created=now + datetime.timedelta(microseconds=index * 1500),
            level=log.INFO,
            source="bench",
            message="entry %d: «сообщение»" % index,
        )
        for index in range(sizes["log"])
    )
    data["owner"] = owner

    # The dashboard's domains.
    Authenticator.objects.bulk_create(
        Authenticator(name="domain %03d" % index) for index in range(sizes["domains"] - Authenticator.objects.count())
    )
    if connection.vendor == "postgresql":
        # As the database's own maintenance would leave it, before anything is timed.
        with connection.cursor() as cursor:
            cursor.execute("VACUUM ANALYZE")
    return data


# ---- floors ---------------------------------------------------------------------------------


class Raw:
    """One query of a floor: compiled by Django once, then sent on the driver's cursor each time,
    its rows fetched whole. `keys` runs it with the keys of `among_keys` as its last parameter, the
    other parameters as compiled: on PostgreSQL bound as an array up to BOUND_KEYS_AT_MOST keys,
    where the planner finds them through the index, and beyond that as the text of one
    (`keys_as_text`, the same query compiled for that many keys), for which its reading of the whole
    table is the better plan."""

    keys_as_text = None

    def __init__(self, queryset=None, sql=None, params=()):
        self.sql, self.params = (sql, tuple(params)) if sql else queryset.query.sql_with_params()

    def rows(self, *params):
        with connection.cursor() as cursor:
            cursor.execute(self.sql, params or self.params)
            return cursor.fetchall()

    def keys(self, keys):
        if connection.vendor != "postgresql":
            return self.rows(*self.params[:-1], keys_parameter(keys))
        query, keys = (self, KeyArray(keys)) if len(keys) <= BOUND_KEYS_AT_MOST else (self.keys_as_text, text_of(keys))
        with connection.server_bound_cursor() as cursor:  # the parameters bound by the server
            cursor.execute(query.sql, (*query.params[:-1], keys))
            return cursor.fetchall()

    def count(self, *params):
        return self.rows(*params)[0][0]


def keys_parameter(keys):
    """The keys as one parameter: a JSON array on SQLite, an integer array on PostgreSQL (written by
    tolvan.postgresql in one pass, where the driver's dumper of a list takes several times longer)."""
    return "[%s]" % ",".join(map(str, keys)) if connection.vendor == "sqlite" else KeyArray(keys)


def text_of(keys):
    return "{%s}" % ",".join(map(str, keys))


def table(model):
    return connection.ops.quote_name(model._meta.db_table)


def encoded(*parts):
    return orjson.dumps(parts)


def answer(entries):
    """The JSON text of a list answer as DRF writes it: moments in UTC end in "Z", and the two line
    breaks that JavaScript does not take in a string are escaped. (SQLite's driver gives the
    moments that Django stores there in UTC without their zone.)"""
    text = orjson.dumps(entries, option=orjson.OPT_UTC_Z | orjson.OPT_NAIVE_UTC)
    if b"\xe2" not in text:  # the first byte of both
        return text
    return text.replace("\u2028".encode(), b"\\u2028").replace("\u2029".encode(), b"\\u2029")


def related_lists(pairs):
    """Owner key -> the list of its related names, from (owner, name) rows in the owners' order."""
    lists = {}
    for owner, name in pairs:
        lists.setdefault(owner, []).append(name)
    return lists


def entries_of(keys, rows):
    """A dict an entry, keyed as the answer is."""
    return list(map(dict, map(zip, repeat(keys), rows)))


def domain_query(domain):
    return Raw(Authenticator.objects.filter(uuid=domain.uuid).values_list("pk", "uuid", "name"))


def pairs_query(model, owner, slug):
    def compiled(keys):
        pairs = model.objects.filter(**{owner + "__pk__among_keys": keys}).values_list(owner, slug)
        return Raw(pairs.order_by(owner, *model._meta.ordering))

    query = compiled([0])
    query.keys_as_text = compiled(range(BOUND_KEYS_AT_MOST + 1))
    return query


def users_floor(domain):
    found, rows = domain_query(domain), Raw(User.objects.filter(manager_id=domain.pk).values_list(*USER_FIELDS))
    roles, groups = pairs_query(Role, "users", "name"), pairs_query(Group, "users", "uuid")
    key = USER_FIELDS.index("pk")

    def floor():
        found.rows()
        users = rows.rows()
        keys = [row[key] for row in users]
        roles_of, groups_of = related_lists(roles.keys(keys)), related_lists(groups.keys(keys))
        entries = entries_of(USER_KEYS, users)
        for entry, owner in zip(entries, keys, strict=True):
            entry["roles"], entry["groups"] = roles_of.get(owner, []), groups_of.get(owner, [])
        return answer(entries)

    return floor


def groups_floor(domain):
    found, rows = domain_query(domain), Raw(Group.objects.filter(manager_id=domain.pk).values_list(*GROUP_FIELDS))
    members = pairs_query(Group, "meta_groups", "uuid")
    key = GROUP_FIELDS.index("pk")

    def floor():
        found.rows()
        groups = rows.rows()
        keys = [row[key] for row in groups]
        members_of = related_lists(members.keys(keys))
        entries = entries_of(GROUP_KEYS, groups)
        for entry, owner in zip(entries, keys, strict=True):
            entry["type"] = Group.DATA_TYPE_META if entry["type"] else Group.DATA_TYPE_GROUP
            entry["groups"] = members_of.get(owner, [])
        return answer(entries)

    return floor


def group_query(group):
    found = Group.objects.filter(uuid=group.uuid, manager__uuid=group.manager.uuid)
    return Raw(found.values_list("pk", "is_meta", "meta_if_any"))


def whole_seconds(column):
    """SQL of the whole seconds from 1970 of a moment column (truncated, as Python's
    `int(moment.timestamp())` is), worked out by the database."""
    if connection.vendor == "sqlite":  # (the format's "%" doubled, as a query's parameters take it)
        return "CAST(strftime('%%%%s', %s) AS INTEGER)" % column
    return "trunc(date_part('epoch', %s))::bigint" % column


def members_floor(group):
    found = group_query(group)
    moment = "%s.%s" % (table(User), connection.ops.quote_name("last_access"))
    # A plain group's answer: its users' entries, each moment in whole seconds.
    users = Raw(
        User.objects.filter(groups__pk=group.pk)
        .annotate(seconds=RawSQL(whole_seconds(moment), ()))
        .values_list(*MEMBER_FIELDS[:-1], "seconds")
    )
    member_keys = Raw(Group.objects.filter(meta_groups__pk=group.pk).values_list("pk"))
    members_users = {
        key: Raw(User.objects.filter(groups__pk=key).values_list(*MEMBER_FIELDS)) for (key,) in member_keys.rows()
    }

    def floor():
        ((_, is_meta, any_member),) = found.rows()
        if not is_meta:
            return answer(entries_of(MEMBER_KEYS, users.rows()))
        collected = None
        for (key,) in member_keys.rows():
            rows = set(members_users[key].rows())
            if collected is None:
                collected = rows
            elif any_member:
                collected |= rows
            else:
                collected &= rows
                if not collected:
                    break
        return encoded(list(collected or ()))

    return floor


def counted_query():
    """The count of a pool's services that are neither removed nor in error."""
    sql = "SELECT COUNT(*) FROM %s WHERE deployed_service_id = %%s AND NOT (state IN (%%s, %%s))" % table(UserService)
    return Raw(sql=sql)


def pool_rows(pools, counted):
    """Each pool's row, then its one count query of the services it counts."""
    return [(row, counted.count(row[0], State.REMOVED, State.ERROR)) for row in pools.rows()]


def group_pools_floor(group):
    found, counted = group_query(group), counted_query()
    pools = Raw(DeployedService.objects.filter(assignedGroups__pk=group.pk).values_list("pk", *POOL_FIELDS))

    def floor():
        found.rows()
        return encoded(pool_rows(pools, counted))

    return floor


def user_query(user):
    return Raw(User.objects.filter(uuid=user.uuid, manager__uuid=user.manager.uuid).values_list("pk", "name"))


def user_pools_floor(user):
    found, counted = user_query(user), counted_query()
    groups = Raw(Group.objects.filter(users__pk=user.pk).values_list("pk"))
    pools = {
        key: Raw(DeployedService.objects.filter(assignedGroups__pk=key).values_list("pk", *POOL_FIELDS))
        for (key,) in groups.rows()
    }

    def floor():
        found.rows()
        entries = []
        for (key,) in groups.rows():
            entries += pool_rows(pools[key], counted)
        return encoded(entries)

    return floor


def services_floor(user):
    found = user_query(user)
    rows = Raw(UserService.objects.filter(user_id=user.pk, state=State.USABLE).values_list(*SERVICE_FIELDS))

    def floor():
        found.rows()
        return encoded(rows.rows())

    return floor


def log_floor(user):
    found = user_query(user)
    rows = Raw(
        LogEntry.objects.filter(owner_type="user", owner_id=user.pk).order_by("created", "id").values_list(*LOG_FIELDS)
    )

    def floor():
        found.rows()
        return answer(entries_of(LOG_KEYS, rows.rows()))

    return floor


def dashboard_floor():
    services, users = table(UserService), table(User)
    counts = [
        ("SELECT COUNT(*) FROM %s WHERE state = %%s" % services, (State.USABLE,)),
        ("SELECT COUNT(*) FROM %s WHERE state = %%s AND NOT (src_ip = %%s)" % services, (State.USABLE, "")),
        ("SELECT COUNT(*) FROM %s WHERE src_ip = %%s AND state = %%s" % services, ("", State.USABLE)),
        ("SELECT COUNT(*) FROM %s WHERE state IN (%%s)" % services, (State.ERROR,)),
        ("SELECT COUNT(*) FROM %s" % table(Provider), ()),
        ("SELECT COUNT(*) FROM %s" % table(Service), ()),
        ("SELECT COUNT(*) FROM %s" % table(DeployedService), ()),
        ("SELECT COUNT(*) FROM %s WHERE state = %%s" % table(DeployedService), (State.ACTIVE,)),
        ("SELECT COUNT(*) FROM %s" % table(Authenticator), ()),
        ("SELECT COUNT(*) FROM %s" % users, ()),
        ("SELECT COUNT(*) FROM %s" % table(Group), ()),
    ]
    counts = [Raw(sql=sql, params=params) for sql, params in counts]
    providers = Raw(Provider.objects.values_list("maintenance_mode"))
    restrained = Raw(DeployedService.objects.filter(pk__in=restrained_keys()).values_list("pk"))
    domains = Raw(Authenticator.objects.values_list("pk", "name"))
    domain_users = Raw(sql="SELECT COUNT(*) FROM %s WHERE manager_id = %%s" % users)

    def floor():
        values = [count.count() for count in counts]
        values += [providers.rows(), restrained.rows()]
        chart = [(name, domain_users.count(key)) for key, name in domains.rows()]
        return encoded(values, chart)

    return floor


def restrained_keys():
    return (
        UserService.objects.filter(state=State.ERROR)
        .values("deployed_service")
        .annotate(errors=Count("*"))
        .filter(errors__gte=3)
        .values("deployed_service")
    )


# ---- the cases ------------------------------------------------------------------------------


def amount(count, unit):
    return "%dk %s" % (count // 1000, unit) if count >= 1000 and count % 1000 == 0 else "%d %s" % (count, unit)


def make_cases(data, call):
    """`call(view_class, actions, path, **route)` makes the view call that renders its answer."""
    groups, users = AuthGroupManagers, AuthUserManagers

    def domain_path(domain, rest):
        return "/api/webui/authenticatiors/%s/%s" % (domain.uuid, rest)

    def group_call(group, action, rest):
        path = domain_path(group.manager, "groups/%s/%s/" % (group.uuid, rest))
        return call(groups, {"get": action}, path, auth_uuid=group.manager.uuid, uuid=group.uuid)

    def user_call(user, action, rest):
        path = domain_path(user.manager, "users/%s/%s/" % (user.uuid, rest))
        return call(users, {"get": action}, path, auth_uuid=user.manager.uuid, uuid=user.uuid)

    cases = []
    listed = sorted(int(key.split()[1]) for key in data if key.split()[0] == "users" and key.split()[1].isdigit())
    for count in listed:
        domain = data["users %d" % count]
        listing = call(users, {"get": "list"}, domain_path(domain, "users/"), auth_uuid=domain.uuid)
        cases.append(
            Case(
                "users: list",
                amount(count, "users"),
                listing,
                users_floor(domain),
                notes=[domain.name],
                same_answer=True,
            )
        )
    domain = data["groups domain"]
    listing = call(groups, {"get": "list"}, domain_path(domain, "groups/"), auth_uuid=domain.uuid)
    size = "%d groups" % domain.groups.count()
    cases.append(Case("groups: list", size, listing, groups_floor(domain), same_answer=True))
    plain = data["plain group"]
    cases.append(
        Case(
            "groups: members, plain",
            amount(plain.users.count(), "users"),
            group_call(plain, "get_users", "users"),
            members_floor(plain),
            same_answer=True,
        )
    )
    for key in sorted((key for key in data if key.startswith("meta ")), key=lambda key: int(key.split()[1])):
        meta = data[key]
        members = meta.groups.count()
        per_group = meta.groups.first().users.count()
        cases.append(
            Case(
                "groups: members, meta %s" % key.split()[2],
                "%d x %s" % (members, amount(per_group, "users")),
                group_call(meta, "get_users", "users"),
                members_floor(meta),
            )
        )
    pools_group = data["pools group"]
    cases.append(
        Case(
            "groups: pools",
            "%d pools" % pools_group.deployedServices.count(),
            group_call(pools_group, "get_services_pools", "pools"),
            group_pools_floor(pools_group),
        )
    )
    reacher = data["reacher"]
    cases.append(
        Case(
            "users: pools through groups",
            "%d groups, %d pools"
            % (reacher.groups.count(), DeployedService.objects.filter(assignedGroups__users=reacher).count()),
            user_call(reacher, "get_services_pools", "pools"),
            user_pools_floor(reacher),
        )
    )
    owner = data["owner"]
    cases.append(
        Case(
            "users: services",
            "%d services" % owner.userServices.filter(state=State.USABLE).count(),
            user_call(owner, "get_user_services", "services"),
            services_floor(owner),
        )
    )
    cases.append(
        Case(
            "users: log",
            amount(log.getLogs(owner).count(), "entries"),
            user_call(owner, "get_logs", "logs"),
            log_floor(owner),
            same_answer=True,
        )
    )
    cases.append(
        Case(
            "dashboard",
            "%d domains" % Authenticator.objects.count(),
            call(Dashboard, None, "/api/webui/dashboard/"),
            dashboard_floor(),
        )
    )
    return cases
