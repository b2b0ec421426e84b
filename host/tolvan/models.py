"""The broker's records."""

import contextlib
import contextvars
import datetime

from django.conf import settings
from django.contrib.auth.hashers import check_password, make_password
from django.db import models
from django.db.models import Count, F
from django.db.models.base import ModelState
from django.db.models.expressions import Expression
from django.db.models.signals import post_init, pre_init

from tolvan.core.util.model import generateUuid
from tolvan.core.util.State import State
from tolvan.counts import RelationRows

EPOCH = datetime.datetime(1970, 1, 1, tzinfo=datetime.UTC)


def uuid_field():
    return models.CharField(max_length=50, unique=True, default=generateUuid)


class QuicklyLoaded:
    """Records that are read in numbers (a user's services) are made from their rows without the
    field-by-field set-up of a new record: the values go straight into place, as that set-up would
    put them. A whole row holds every field in the model's order; a row with fields left unread
    names the fields it holds, and those left unread stay unset, as Django leaves them, to be read
    when asked for. A record class whose making some receiver listens to is made Django's own way.
    (A listing of a thousand services takes a fifth less time so; the pools and their images, read
    some hundreds at a time, gained nothing measurable and are made Django's way.)"""

    @classmethod
    def from_db(cls, db, field_names, values):
        attnames = cls.__dict__.get("_loaded_attnames")
        if attnames is None:
            attnames = cls._loaded_attnames = tuple(field.attname for field in cls._meta.concrete_fields)
        if (pre_init.receivers or post_init.receivers) and listened_to(cls):
            return super().from_db(db, field_names, values)
        record = cls.__new__(cls)
        state = record._state = ModelState()
        state.adding, state.db = False, db
        record.__dict__.update(zip(attnames if len(values) == len(attnames) else field_names, values, strict=True))
        return record


def listened_to(record_class):
    """Whether some receiver listens to the making of records of the class. (Asked only when some
    receiver listens to the making of any record: a record read in numbers asks it row by row.)"""
    return pre_init.has_listeners(record_class) or post_init.has_listeners(record_class)


# The domains (their uuids) that the domains, users and groups read while it is set are bounded to;
# None: every domain. Set through `bounded_to`.
bounded_domains = contextvars.ContextVar("bounded_domains", default=None)


@contextlib.contextmanager
def bounded_to(domains):
    """Within the block, the default managers of domains, users and groups see only the records of
    the domains whose uuids `domains` holds (every domain when it is None)."""
    token = bounded_domains.set(None if domains is None else list(domains))
    try:
        yield
    finally:
        bounded_domains.reset(token)


class DomainBoundManager(models.Manager):
    """The default manager of a domain's records: only those of `bounded_domains` while it is set."""

    domain_lookup = "manager__uuid__in"

    def get_queryset(self):
        rows = super().get_queryset()
        domains = bounded_domains.get()
        # A record's relation (a domain's users, a group's) holds only records of its owner's domain:
        # it is not bounded again, and so reads alike whether bounded or not.
        if domains is None or hasattr(self, "core_filters"):
            return rows
        return rows.filter(**{self.domain_lookup: domains})


class DomainManager(DomainBoundManager):
    domain_lookup = "uuid__in"


class AuditedRecord(models.Model):
    """A record that remembers when and by whom it was last touched through the administration."""

    modified = models.DateTimeField(null=True, blank=True)
    modified_by = models.CharField(max_length=128, blank=True, default="")

    class Meta:
        abstract = True


class Authenticator(AuditedRecord):
    """An authentication domain: the users and groups that sign in through one source."""

    uuid = uuid_field()
    name = models.CharField(max_length=128)
    comments = models.CharField(max_length=256, blank=True, default="")

    objects = DomainManager()

    class Meta:
        ordering = ("name", "id")

    def __str__(self):
        return self.name


class DirectorySource(models.Model):
    """Where a directory domain reads its people and groups: an LDAP or Active Directory server.

    A domain with a source is a directory domain; one without is internal. The service account's
    password is kept encrypted (see `orbalt.directory.secrets`), never in the clear.
    """

    LDAP, ACTIVE_DIRECTORY = "ldap", "ad"
    PRESETS = ((LDAP, "LDAP"), (ACTIVE_DIRECTORY, "Active Directory"))
    MEMBER, MEMBER_OF = "member", "memberOf"
    MEMBERSHIPS = ((MEMBER, "the group's member attribute"), (MEMBER_OF, "the person's memberOf attribute"))

    domain = models.OneToOneField(Authenticator, on_delete=models.CASCADE, related_name="directory")
    preset = models.CharField(max_length=8, choices=PRESETS, default=LDAP)
    uri = models.CharField(max_length=512)
    start_tls = models.BooleanField(default=False)
    ca_file = models.CharField(max_length=512, blank=True, default="")
    bind_dn = models.CharField(max_length=512, blank=True, default="")
    encrypted_bind_password = models.TextField(blank=True, default="")
    user_base = models.CharField(max_length=512)
    user_filter = models.CharField(max_length=512, default="(objectClass=person)")
    user_name_attribute = models.CharField(max_length=64, default="uid")
    real_name_attribute = models.CharField(max_length=64, default="cn")
    group_base = models.CharField(max_length=512)
    group_filter = models.CharField(max_length=512, default="(objectClass=groupOfNames)")
    group_name_attribute = models.CharField(max_length=64, default="cn")
    membership = models.CharField(max_length=16, choices=MEMBERSHIPS, default=MEMBER)
    nested_groups = models.BooleanField(default=False)
    # Directory group name -> broker role name, applied to the members at each sync.
    role_map = models.JSONField(default=dict, blank=True)
    # A sync holds the source while it runs (a lease, taken over once it is stale); the last one's outcome.
    sync_started = models.DateTimeField(null=True, blank=True)
    last_sync = models.DateTimeField(null=True, blank=True)
    last_sync_counts = models.JSONField(default=dict, blank=True)
    last_sync_error = models.TextField(blank=True, default="")

    def __str__(self):
        return "%s (%s)" % (self.domain.name, self.uri)


class Role(models.Model):
    """A named set of permission codes given to operators."""

    name = models.CharField(max_length=128, unique=True)
    permissions = models.JSONField(default=list, blank=True)

    class Meta:
        ordering = ("name", "id")

    def __str__(self):
        return self.name


class Provider(models.Model):
    """A resource provider: the virtualisation platform that hosts the services."""

    uuid = uuid_field()
    name = models.CharField(max_length=128)
    maintenance_mode = models.BooleanField(default=False)

    class Meta:
        ordering = ("name", "id")

    def isInMaintenance(self):
        return self.maintenance_mode


class Service(models.Model):
    """A service template of one provider."""

    uuid = uuid_field()
    name = models.CharField(max_length=128)
    provider = models.ForeignKey(Provider, on_delete=models.CASCADE, related_name="services")

    class Meta:
        ordering = ("name", "id")


class Image(models.Model):
    uuid = uuid_field()
    name = models.CharField(max_length=128)
    data = models.BinaryField(blank=True, default=b"")
    thumb64 = models.TextField(blank=True, default="")

    class Meta:
        ordering = ("name", "id")


class ServicesInError(Expression):
    """The number of a pool's services in error, as a subquery of the query that reads the pool.

    It counts rows rather than a column, so that the database reads the count from the index of
    pool and state alone. Its SQL is written here rather than made from a query set of services:
    making that query set cost more than the rest of a pool query, each time one is made.
    """

    output_field = models.IntegerField()
    ALIAS = "in_error"

    def __init__(self):
        super().__init__()
        self.pool = F("pk")

    def get_source_expressions(self):
        return [self.pool]

    def set_source_expressions(self, expressions):
        (self.pool,) = expressions

    def as_sql(self, compiler, connection):
        pool_sql, pool_params = compiler.compile(self.pool)
        quote, services = connection.ops.quote_name, UserService._meta

        def column(name):
            return "%s.%s" % (quote(self.ALIAS), quote(services.get_field(name).column))

        sql = "(SELECT COUNT(*) FROM %s %s WHERE %s = %s AND %s = %%s)" % (
            quote(services.db_table),
            quote(self.ALIAS),
            column("deployed_service"),
            pool_sql,
            column("state"),
        )
        return sql, (*pool_params, State.ERROR)

    def get_group_by_cols(self):
        return self.pool.get_group_by_cols()


class DeployedServiceManager(models.Manager):
    """Pools come with their image and their count of services in error, so that showing a
    thumbnail or telling whether a pool is restrained costs no query of its own. The image's own
    data is left unread until asked for: a pool is shown by its thumbnail."""

    def get_queryset(self):
        return (
            super()
            .get_queryset()
            .select_related("image")
            .defer("image__data")
            .annotate(services_in_error=ServicesInError())
        )


class DeployedService(models.Model):
    """A service pool (a workplace pool): the desktops of one service handed out to users."""

    uuid = uuid_field()
    name = models.CharField(max_length=128)
    state = models.CharField(max_length=1, choices=State.choices(), default=State.ACTIVE)
    service = models.ForeignKey(Service, on_delete=models.CASCADE, related_name="deployedServices")
    image = models.ForeignKey(Image, on_delete=models.SET_NULL, null=True, blank=True, related_name="deployedServices")

    objects = DeployedServiceManager()

    class Meta:
        ordering = ("name", "id")
        base_manager_name = "objects"

    @staticmethod
    def restraint_limit():
        return settings.BROKER_RESTRAINT_ERRORS

    def isRestrained(self):
        """True when the pool holds at least the configured number of services in error.

        A pool read through its manager (and so through a group's pools) was read with that
        count; one made or read any other way counts its services in error now."""
        errors = self.__dict__.get("services_in_error")
        if errors is None:
            errors = self.userServices.filter(state=State.ERROR).count()
        return errors >= self.restraint_limit()

    @classmethod
    def getRestraineds(cls):
        """All restrained pools, found by one query."""
        restrained_ids = (
            UserService.objects.filter(state=State.ERROR)
            .values("deployed_service")
            .annotate(errors=Count("*"))
            .filter(errors__gte=cls.restraint_limit())
            .values("deployed_service")
        )
        return list(cls.objects.filter(pk__in=restrained_ids))


class User(AuditedRecord):
    """A user of one authentication domain; operators of the administration are users too."""

    uuid = uuid_field()
    name = models.CharField(max_length=128)
    real_name = models.CharField(max_length=128, blank=True, default="")
    comments = models.CharField(max_length=256, blank=True, default="")
    state = models.CharField(max_length=1, choices=State.choices(), default=State.ACTIVE)
    password = models.CharField(max_length=256, blank=True, default="")
    is_admin = models.BooleanField(default=False)
    is_superuser = models.BooleanField(default=False)
    last_access = models.DateTimeField(default=EPOCH)
    manager = models.ForeignKey(Authenticator, on_delete=models.CASCADE, related_name="users")
    roles = models.ManyToManyField(Role, blank=True, related_name="users")

    # A domain's users are counted domain after domain (see tolvan.counts).
    objects = DomainBoundManager.from_queryset(RelationRows)()

    class Meta:
        ordering = ("name", "id")
        constraints = [models.UniqueConstraint(fields=("manager", "name"), name="user_name_unique_in_domain")]

    def __str__(self):
        return self.name

    @property
    def is_authenticated(self):
        return True

    @property
    def is_anonymous(self):
        return False

    def get_pellam(self):
        """The groups the user belongs to."""
        return self.groups

    def set_password(self, raw_password):
        self.password = make_password(raw_password)

    def check_password(self, raw_password):
        return bool(self.password) and check_password(raw_password, self.password)

    def permission_codes(self):
        """The union of the user's roles' permissions, read once per user object."""
        if not hasattr(self, "_permission_codes"):
            codes = set()
            for permissions in self.roles.values_list("permissions", flat=True):
                codes.update(permissions or ())
            self._permission_codes = frozenset(codes)
        return self._permission_codes

    def has_perm(self, perm):
        if self.is_superuser and self.state == State.ACTIVE:
            return True
        return str(perm) in self.permission_codes()


class Group(AuditedRecord):
    """A group of one authentication domain; a meta group is made of other groups."""

    DATA_TYPE_GROUP = "group"
    DATA_TYPE_META = "meta"

    uuid = uuid_field()
    name = models.CharField(max_length=128)
    comments = models.CharField(max_length=256, blank=True, default="")
    manager = models.ForeignKey(Authenticator, on_delete=models.CASCADE, related_name="groups")
    is_meta = models.BooleanField(default=False)
    meta_if_any = models.BooleanField(default=False)
    groups = models.ManyToManyField("self", symmetrical=False, blank=True, related_name="meta_groups")
    users = models.ManyToManyField(User, blank=True, related_name="groups")
    deployedServices = models.ManyToManyField(DeployedService, blank=True, related_name="assignedGroups")

    objects = DomainBoundManager()

    class Meta:
        ordering = ("name", "id")
        constraints = [models.UniqueConstraint(fields=("manager", "name"), name="group_name_unique_in_domain")]

    def __str__(self):
        return self.name

    def get_data_type(self):
        return self.DATA_TYPE_META if self.is_meta else self.DATA_TYPE_GROUP


class UserService(QuicklyLoaded, models.Model):
    """One desktop of a pool, assigned to a user or cached for the next one."""

    uuid = uuid_field()
    friendly_name = models.CharField(max_length=128, blank=True, default="")
    state = models.CharField(max_length=1, choices=State.choices(), default=State.PREPARING)
    src_ip = models.CharField(max_length=128, blank=True, default="")
    src_hostname = models.CharField(max_length=256, blank=True, default="")
    in_use = models.BooleanField(default=False)
    creation_date = models.DateTimeField(auto_now_add=True)
    deployed_service = models.ForeignKey(DeployedService, on_delete=models.CASCADE, related_name="userServices")
    user = models.ForeignKey(User, on_delete=models.SET_NULL, null=True, blank=True, related_name="userServices")

    # A pool's services are counted pool after pool (see tolvan.counts).
    objects = RelationRows.as_manager()

    class Meta:
        ordering = ("creation_date", "id")
        # Counted by pool and state (a pool's services in use, in error), by state and address
        # (the dashboard), and the services in error grouped by pool (the restrained pools): each
        # count is read from its index alone.
        indexes = [
            models.Index(fields=("deployed_service", "state"), name="service_pool_state"),
            models.Index(fields=("state", "src_ip"), name="service_state_address"),
            models.Index(fields=("state", "deployed_service"), name="service_state_pool"),
        ]


class LogEntry(models.Model):
    """One line of a record's log."""

    owner_type = models.CharField(max_length=32)
    owner_id = models.BigIntegerField()
    created = models.DateTimeField()
    level = models.PositiveIntegerField()
    source = models.CharField(max_length=32, blank=True, default="internal")
    message = models.TextField(blank=True, default="")

    class Meta:
        ordering = ("created", "id")
        indexes = [models.Index(fields=("owner_type", "owner_id"), name="log_owner")]
