from django.core.management.base import BaseCommand, CommandError

from orbalt.management import provisioning


class Command(BaseCommand):
    help = (
        "Rename a role or change its permission codes: set them all with --set, or add and remove some. "
        "The %s." % provisioning.permission_codes_help()
    )

    def add_arguments(self, parser):
        parser.add_argument("name", help="the role's name")
        parser.add_argument("--rename", metavar="NEW_NAME", help="give the role this new name")
        parser.add_argument("--set", nargs="*", metavar="CODE", dest="codes", help="the role's codes, all of them")
        parser.add_argument("--add", nargs="+", metavar="CODE", default=[], help="codes to add")
        parser.add_argument("--remove", nargs="+", metavar="CODE", default=[], help="codes to take away")

    def handle(self, *args, name, rename, codes, add, remove, **options):
        if rename is None and codes is None and not add and not remove:
            raise CommandError("Nothing to change: give --rename, --set, --add or --remove.")
        role = provisioning.change_role(name, rename, codes, add, remove)
        self.stdout.write("Role %r: %s" % (role.name, ", ".join(role.permissions) or "no permission"))
