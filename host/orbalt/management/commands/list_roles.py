from django.core.management.base import BaseCommand
from django.db.models import Count

from orbalt.management import provisioning
from tolvan.models import Role


class Command(BaseCommand):
    help = (
        "List the roles, each with the number of users holding it and its permission codes. The %s."
        % provisioning.permission_codes_help()
    )

    def handle(self, *args, **options):
        roles = Role.objects.annotate(holders=Count("users")).order_by("name", "id")
        if not roles:
            self.stdout.write("No role yet.")
        for role in roles:
            codes = ", ".join(role.permissions) or "no permission"
            holders = "1 user" if role.holders == 1 else "%d users" % role.holders
            self.stdout.write("%s\t%s\t%s" % (role.name, holders, codes))
