from django.core.management.base import BaseCommand

from orbalt.management import provisioning


class Command(BaseCommand):
    stealth_options = ("stdin",)
    help = (
        "Create an operator: an administrator of the administration interface, a user of the domain. "
        "The password is read from the %s environment variable, else asked on the terminal; "
        "the password validators must accept it." % provisioning.PASSWORD_VARIABLE
    )

    def add_arguments(self, parser):
        parser.add_argument("domain", help="name of the operator's domain")
        parser.add_argument("name", help="the operator's user name, new in the domain")
        parser.add_argument("--real-name", default="", help="the operator's full name")
        parser.add_argument("--superuser", action="store_true", help="hold every permission")
        parser.add_argument(
            "--role", action="append", default=[], dest="roles", help="a role to give (repeat for several)"
        )
        parser.add_argument(
            "--scope",
            action="append",
            default=[],
            metavar="DOMAIN",
            help="a domain (name or uuid) the operator administers, and no other (repeat for several; "
            "without it: every domain)",
        )

    def handle(self, *args, domain, name, real_name, superuser, roles, scope, **options):
        password = provisioning.read_password(options.get("stdin"))
        operator = provisioning.create_operator(domain, name, password, real_name, superuser, roles, scope)
        kind = "superuser" if operator.is_superuser else "administrator"
        self.stdout.write("Operator %r (%s) created in domain %r, uuid %s." % (name, kind, domain, operator.uuid))
        if scope:
            self.stdout.write("It administers only: %s." % ", ".join(scope))
