"""Fills an empty database with a believable broker, and creates two operators to sign in with.

Domains, roles, operators and passwords are made as the `broker-admin` commands make them.
"""

import datetime
import os
import random
import secrets

from django.core.management.base import BaseCommand
from django.db import transaction
from django.utils import timezone

from orbalt.management import provisioning
from orbalt.models import UserPermission
from tolvan.core.util import log
from tolvan.core.util.State import State
from tolvan.models import (
    DeployedService,
    Group,
    Image,
    Provider,
    Service,
    User,
    UserService,
)

OPERATORS_DOMAIN = "Operators"
DOMAINS = [
    (OPERATORS_DOMAIN, "Accounts of the broker's operators", ["Administrators", "Help desk"]),
    ("Head office", "Corporate directory", ["Finance", "Sales", "Legal", "Engineering", "Support"]),
    ("Branch north", "Directory of the northern branch", ["Warehouse", "Logistics", "Drivers"]),
    ("Contractors", "Accounts of external contractors", ["Auditors", "Developers"]),
]
FIRST_NAMES = [
    "Anna",
    "Boris",
    "Vera",
    "Gleb",
    "Daria",
    "Egor",
    "Zoya",
    "Ivan",
    "Kira",
    "Lev",
    "Maria",
    "Nikita",
    "Olga",
    "Pavel",
    "Rita",
    "Semyon",
    "Tamara",
    "Ulyana",
    "Fedor",
    "Yana",
]
LAST_NAMES = [
    "Petrova",
    "Ivanov",
    "Smirnova",
    "Kuznetsov",
    "Popova",
    "Sokolov",
    "Lebedeva",
    "Kozlov",
    "Novikova",
    "Morozov",
    "Volkova",
    "Orlov",
]
PROVIDERS = [("vSphere cluster A", False), ("KVM farm", False), ("Hyper-V lab", True)]


def demo_password(name):
    """The operator's password: from BROKER_DEMO_<NAME>_PASSWORD, else a new random one."""
    return os.environ.get("BROKER_DEMO_%s_PASSWORD" % name.upper()) or secrets.token_urlsafe(12)


class Command(BaseCommand):
    help = "Fill an empty database with demo broker records and two operators (does nothing twice)."

    def add_arguments(self, parser):
        parser.add_argument(
            "--new-passwords", action="store_true", help="give the two operators new passwords and print them"
        )
        parser.add_argument(
            "--port", type=int, default=8000, help="the port the demo is served on, for the printed example"
        )

    def handle(self, *args, **options):
        operators = User.objects.filter(manager__name=OPERATORS_DOMAIN, name__in=["admin", "helpdesk"])
        if operators.exists():
            if not options["new_passwords"]:
                self.stdout.write("Demo data is already loaded; nothing changed.")
                self.stdout.write(
                    "Operators sign in to domain %r as 'admin' or 'helpdesk' with the passwords "
                    "printed when the data was loaded (--new-passwords makes new ones)." % OPERATORS_DOMAIN
                )
                return
            passwords = self.new_passwords(operators)
        else:
            rng = random.Random(20261222)
            with transaction.atomic():
                roles = self.make_roles()
                pools = self.make_pools(rng)
                domains = [self.make_domain(rng, pools, *entry) for entry in DOMAINS]
                passwords = self.make_operators(domains[0], roles)
            self.stdout.write(self.style.SUCCESS("Demo data loaded."))
        self.print_sign_in(passwords, options["port"])

    def new_passwords(self, operators):
        passwords = {}
        for operator in operators:
            passwords[operator.name] = demo_password(operator.name)
            provisioning.set_password(operator, passwords[operator.name])
        return passwords

    def print_sign_in(self, passwords, port=8000):
        self.stdout.write("Sign in to domain %r with:" % OPERATORS_DOMAIN)
        for name, password in passwords.items():
            self.stdout.write("  %-9s password %s" % (name, password))
        self.stdout.write(
            "  curl -s -X POST http://127.0.0.1:%d/api/auth/login -H 'Content-Type: application/json' "
            '-d \'{"domain": "%s", "username": "admin", "password": "%s"}\''
            % (port, OPERATORS_DOMAIN, passwords["admin"])
        )

    def make_roles(self):
        view = [UserPermission.AUTHENTICATOR_VIEW, UserPermission.DEPLOYED_SERVICE_VIEW, UserPermission.PROVIDER_VIEW]
        return {
            "viewer": provisioning.create_role("Viewer", [str(p) for p in view]),
            "helpdesk": provisioning.create_role(
                "Help desk", [str(p) for p in view + [UserPermission.AUTHENTICATOR_USER_MANAGE]]
            ),
            "full": provisioning.create_role("Full administration", [str(p) for p in UserPermission]),
        }

    def make_pools(self, rng):
        image = Image.objects.create(name="Windows desktop", thumb64=_DESKTOP_THUMB)
        pools = []
        for provider_name, maintenance in PROVIDERS:
            provider = Provider.objects.create(name=provider_name, maintenance_mode=maintenance)
            for template in ("Windows 11", "Ubuntu 24.04"):
                service = Service.objects.create(name="%s on %s" % (template, provider_name), provider=provider)
                pool = DeployedService.objects.create(
                    name="%s desktops (%s)" % (template, provider_name.split()[0]),
                    service=service,
                    image=image if template.startswith("Windows") else None,
                    state=State.INACTIVE if maintenance else State.ACTIVE,
                )
                pools.append(pool)
        for index, pool in enumerate(pools):
            errors = 4 if index == 1 else rng.randint(0, 1)
            for _ in range(errors):
                UserService.objects.create(deployed_service=pool, state=State.ERROR, friendly_name="broken")
            for cached in range(rng.randint(1, 3)):
                UserService.objects.create(deployed_service=pool, state=State.USABLE, friendly_name="cache-%d" % cached)
            UserService.objects.create(deployed_service=pool, state=State.PREPARING, friendly_name="preparing")
        return pools

    def make_domain(self, rng, pools, name, comments, group_names):
        domain = provisioning.create_domain(name, comments)
        groups = [
            Group.objects.create(name=group_name, manager=domain, comments="%s of %s" % (group_name, name))
            for group_name in group_names
        ]
        for group in groups:
            group.deployedServices.set(rng.sample(pools, 2))
        everyone = Group.objects.create(
            name="Everyone", manager=domain, is_meta=True, meta_if_any=True, comments="Users of any group"
        )
        everyone.groups.set(groups)
        if len(groups) >= 2:
            overlap = Group.objects.create(
                name="Shared staff",
                manager=domain,
                is_meta=True,
                meta_if_any=False,
                comments="Users of both %s and %s" % (groups[0].name, groups[1].name),
            )
            overlap.groups.set(groups[:2])
        count = 20 if name == OPERATORS_DOMAIN else 120
        now = timezone.now()
        for index in range(count):
            first, last = rng.choice(FIRST_NAMES), rng.choice(LAST_NAMES)
            user = User.objects.create(
                name="%s.%s%d" % (first.lower(), last.lower(), index),
                real_name="%s %s" % (first, last),
                manager=domain,
                state=State.ACTIVE if index % 17 else State.BLOCKED,
                last_access=now - datetime.timedelta(hours=rng.randint(1, 2000)),
            )
            for group in rng.sample(groups, rng.randint(1, min(2, len(groups)))):
                group.users.add(user)
            if index % 5 == 0:
                pool = rng.choice(pools)
                UserService.objects.create(
                    deployed_service=pool,
                    user=user,
                    state=State.USABLE,
                    in_use=True,
                    src_ip="10.0.%d.%d" % (index // 200, index % 200 + 10),
                    src_hostname="pc-%d" % index,
                    friendly_name="desktop-%d" % index,
                )
            if index % 7 == 0:
                log.doLog(user, log.INFO, "Signed in from the web client", source="web")
                log.doLog(user, log.WARNING, "Desktop did not answer in time; another one was assigned")
        return domain

    def make_operators(self, domain, roles):
        passwords = {"admin": demo_password("admin"), "helpdesk": demo_password("helpdesk")}
        admin = provisioning.create_operator(
            domain.name, "admin", passwords["admin"], "Broker administrator", superuser=True
        )
        helpdesk = provisioning.create_operator(
            domain.name, "helpdesk", passwords["helpdesk"], "Help desk operator", role_names=[roles["helpdesk"].name]
        )
        domain.groups.get(name="Administrators").users.add(admin)
        domain.groups.get(name="Help desk").users.add(helpdesk)
        return passwords


# A 16x16 PNG of a desktop with a four-pane logo.
_DESKTOP_THUMB = (
    "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8/9hAAAASUlEQVR42mPQ0DD4TwlmABEiNhVkYdoYwFBxHY4/fPgPxshi"
    "tDcApgkXpr0BAx8GA5MOKE7KDFgAhkIcaqhrANHOJsYFxACQXgDZ+KxmTk6c1AAAAABJRU5ErkJggg=="
)
