from django.core.management.base import BaseCommand, CommandError

from orbalt.directory.client import DirectoryUnavailable
from orbalt.directory.sync import SyncRunning, sync_domain
from orbalt.management import provisioning
from tolvan.models import Authenticator


class Command(BaseCommand):
    help = (
        "Make a directory domain's users and groups follow its directory: people found become users, people "
        "gone are made inactive, groups and memberships follow the directory. With --all, every directory domain."
    )

    def add_arguments(self, parser):
        parser.add_argument("name", nargs="?", help="the directory domain")
        parser.add_argument("--all", action="store_true", help="sync every directory domain")

    def handle(self, *args, name, all, **options):
        if all == bool(name):
            raise CommandError("Name one directory domain, or give --all.")
        if all:
            domains = list(Authenticator.objects.filter(directory__isnull=False))
        else:
            domain = provisioning.find_domain(name)
            if not hasattr(domain, "directory"):
                raise CommandError("Domain %r is not a directory domain." % name)
            domains = [domain]
        failed = []
        for domain in domains:
            try:
                counts = sync_domain(domain)
            except (DirectoryUnavailable, SyncRunning) as error:
                reason = "another sync of it is running" if isinstance(error, SyncRunning) else str(error)
                self.stderr.write("%s: not synced: %s" % (domain.name, reason))
                failed.append(domain.name)
                continue
            self.stdout.write(
                "%s: users %d created, %d changed, %d retired; groups %d created, %d retired; "
                "memberships %d added, %d removed; roles %d given, %d taken"
                % (
                    domain.name,
                    counts["users_created"],
                    counts["users_changed"],
                    counts["users_retired"],
                    counts["groups_created"],
                    counts["groups_retired"],
                    counts["memberships_added"],
                    counts["memberships_removed"],
                    counts["roles_added"],
                    counts["roles_removed"],
                )
            )
        if failed:
            raise CommandError("Not synced: %s." % ", ".join(failed))
