"""The benchmarked operations: for each, the view call and the same work done directly."""

from collections.abc import Callable
from dataclasses import dataclass
from types import SimpleNamespace

from orbalt.api.webui.serializers import AuthGroupSerializer
from orbalt.api.webui.views.pellam import AuthGroupManagers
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
        describe=lambda: "%d groups, %d users" % (size, size),
    )


@dataclass
class Case:
    name: str
    make: Callable


def group_list(data, request):
    view = AuthGroupManagers.as_view({"get": "list"})
    path = "/api/webui/authenticatiors/%s/groups/" % data.domain.uuid

    def direct():
        domain = Authenticator.objects.get(uuid=data.domain.uuid)
        rows = domain.groups.all()
        serializer_domain = Authenticator.objects.get(uuid=data.domain.uuid)
        return AuthGroupSerializer(rows, many=True, authenticator=serializer_domain, context={}).data

    return (lambda: view(request("get", path), auth_uuid=data.domain.uuid)), direct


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


CASES = [
    Case("groups: list", group_list),
    Case("groups: retrieve", group_retrieve),
]
