"""The benchmarked operations: for each, the view call and the same work done directly."""

from collections.abc import Callable
from dataclasses import dataclass
from types import SimpleNamespace

from orbalt.api.webui.serializers import AssignedUserServiceSerializer, AuthGroupSerializer, AuthUserSerializer
from orbalt.api.webui.views.dashboard import Dashboard
from orbalt.api.webui.views.pellam import AuthGroupManagers
from orbalt.api.webui.views.varnel import AuthUserManagers
from orbalt.rest.handlers import READ_ACTION, set_crud_event
from tolvan.core.util.State import State
from tolvan.models import Authenticator, DeployedService, Group, Provider, Service, User, UserService


def build_data(size):
    """A domain with `size` groups (every fourth a meta group of three others) and `size` users."""
    Authenticator.objects.all().delete()
    domain = Authenticator.objects.create(name="Bench %d" % size)
    operator = User.objects.create(name="operator", manager=domain, is_admin=True, is_superuser=True)
    users = User.objects.bulk_create(User(name="user%05d" % i, manager=domain) for i in range(size))
    groups = Group.objects.bulk_create(
        Group(name="group%05d" % i, manager=domain, is_meta=i % 4 == 0, meta_if_any=True) for i in range(size)
    )
    plain = [group for group in groups if not group.is_meta]
    for index, group in enumerate(groups):
        if group.is_meta:
            group.groups.set(plain[index % len(plain) : index % len(plain) + 3])
        else:
            group.users.set(users[index % size : index % size + 10])
    provider = Provider.objects.create(name="provider")
    service = Service.objects.create(name="service", provider=provider)
    pools = [DeployedService.objects.create(name="pool%d" % i, service=service) for i in range(10)]
    UserService.objects.bulk_create(
        UserService(deployed_service=pools[i % 10], user=users[i], state=State.USABLE) for i in range(size)
    )
    for group in plain[:5]:
        group.deployedServices.set(pools)
    meta = next(group for group in groups if group.is_meta)
    return SimpleNamespace(
        size=size,
        domain=domain,
        operator=operator,
        meta=meta,
        user=users[0],
        member=plain[0].users.first(),
        describe=lambda: "%d groups, %d users" % (size, size),
    )


@dataclass
class Case:
    name: str
    make: Callable


def group_list(data, request):
    view = AuthGroupManagers.as_view({"get": "list"})
    path = "/api/webui/authenticatiors/%s/groups/" % data.domain.uuid

    return (lambda: view(request("get", path), auth_uuid=data.domain.uuid)), listing(
        data, "groups", AuthGroupSerializer
    )


def listing(data, relation, serializer_class):
    """The direct side of a listing: like the view, it looks the domain up for the rows and again for the serializer."""

    def direct():
        rows = getattr(Authenticator.objects.get(uuid=data.domain.uuid), relation).all()
        serializer_domain = Authenticator.objects.get(uuid=data.domain.uuid)
        return serializer_class(rows, many=True, authenticator=serializer_domain, context={}).data

    return direct


def group_retrieve(data, request):
    view = AuthGroupManagers.as_view({"get": "retrieve"})
    path = "/api/webui/authenticatiors/%s/groups/%s/" % (data.domain.uuid, data.meta.uuid)

    def direct():
        group = Group.objects.get(uuid=data.meta.uuid, manager__uuid=data.domain.uuid)
        domain = Authenticator.objects.get(uuid=data.domain.uuid)
        serialized = AuthGroupSerializer(group, authenticator=domain, context={}).data
        operator = data.operator
        set_crud_event(
            operator.manager.name,
            operator.name,
            "127.0.0.1",
            "Group",
            serialized["id"],
            serialized["type"],
            serialized["name"],
            READ_ACTION,
        )
        return serialized

    return (lambda: view(request("get", path), auth_uuid=data.domain.uuid, uuid=data.meta.uuid)), direct


def group_users(data, request):
    view = AuthGroupManagers.as_view({"get": "get_users"})
    path = "/api/webui/authenticatiors/%s/groups/%s/users/" % (data.domain.uuid, data.meta.uuid)

    def direct():
        group = Group.objects.get(uuid=data.meta.uuid, manager__uuid=data.domain.uuid)
        users = set()
        for member in group.groups.all():
            users |= set(member.users.all())
        return [
            {
                "id": u.uuid,
                "name": u.name,
                "real_name": u.real_name,
                "state": u.state,
                "last_access": int(u.last_access.timestamp()),
            }
            for u in users
        ]

    return (lambda: view(request("get", path), auth_uuid=data.domain.uuid, uuid=data.meta.uuid)), direct


def pool_entries(pools):
    return [
        {
            "id": pool.uuid,
            "name": pool.name,
            "thumb": pool.image.thumb64 if pool.image else "",
            "user_services_count": pool.userServices.exclude(state__in=(State.REMOVED, State.ERROR)).count(),
            "state": "With errors" if pool.isRestrained() else "Ok",
        }
        for pool in pools
    ]


def user_pools(data, request):
    view = AuthUserManagers.as_view({"get": "get_services_pools"})
    path = "/api/webui/authenticatiors/%s/users/%s/pools/" % (data.domain.uuid, data.member.uuid)

    def direct():
        user = User.objects.get(uuid=data.member.uuid, manager__uuid=data.domain.uuid)
        return pool_entries(pool for group in user.groups.all() for pool in group.deployedServices.all())

    return (lambda: view(request("get", path), auth_uuid=data.domain.uuid, uuid=data.member.uuid)), direct


def user_list(data, request):
    view = AuthUserManagers.as_view({"get": "list"})
    path = "/api/webui/authenticatiors/%s/users/" % data.domain.uuid

    return (lambda: view(request("get", path), auth_uuid=data.domain.uuid)), listing(data, "users", AuthUserSerializer)


def user_services(data, request):
    view = AuthUserManagers.as_view({"get": "get_user_services"})
    path = "/api/webui/authenticatiors/%s/users/%s/services/" % (data.domain.uuid, data.user.uuid)

    def direct():
        user = User.objects.get(uuid=data.user.uuid, manager__uuid=data.domain.uuid)
        entries = []
        for service in user.userServices.filter(state=State.USABLE).select_related("deployed_service"):
            entry = AssignedUserServiceSerializer(service).data
            entry["pool"], entry["pool_id"] = service.deployed_service.name, service.deployed_service.uuid
            entries.append(entry)
        return entries

    return (lambda: view(request("get", path), auth_uuid=data.domain.uuid, uuid=data.user.uuid)), direct


def dashboard(data, request):
    # The direct side only runs the counting queries; the view also builds and validates the document.
    view = Dashboard.as_view()

    def direct():
        counts = [
            UserService.objects.filter(state=State.USABLE).count(),
            UserService.objects.filter(state=State.USABLE).exclude(src_ip="").count(),
            UserService.objects.filter(src_ip="", state=State.USABLE).count(),
            UserService.objects.filter(state__in=[State.ERROR]).count(),
            Provider.objects.count(),
            sum(1 for provider in Provider.objects.all() if provider.isInMaintenance()),
            Service.objects.count(),
            DeployedService.objects.count(),
            len(DeployedService.getRestraineds()),
            DeployedService.objects.filter(state=State.ACTIVE).count(),
            Authenticator.objects.count(),
            User.objects.count(),
            Group.objects.count(),
        ]
        return counts, [(domain.name, domain.users.count()) for domain in Authenticator.objects.all()]

    return (lambda: view(request("get", "/api/webui/dashboard/"))), direct


CASES = [
    Case("groups: list", group_list),
    Case("groups: retrieve", group_retrieve),
    Case("groups: members of a meta group", group_users),
    Case("users: list", user_list),
    Case("users: services", user_services),
    Case("users: pools through groups", user_pools),
    Case("dashboard", dashboard),
]
