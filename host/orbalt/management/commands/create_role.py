from django.core.management.base import BaseCommand

from orbalt.management import provisioning


class Command(BaseCommand):
    help = "Create a role holding the given permission codes. The %s." % provisioning.permission_codes_help()

    def add_arguments(self, parser):
        parser.add_argument("name", help="the role's name, new")
        parser.add_argument("codes", nargs="*", metavar="code", help=provisioning.permission_codes_help())

    def handle(self, *args, name, codes, **options):
        role = provisioning.create_role(name, codes)
        self.stdout.write("Role %r created: %s" % (role.name, ", ".join(role.permissions) or "no permission"))
