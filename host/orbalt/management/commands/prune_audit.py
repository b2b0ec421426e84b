import datetime

from django.conf import settings
from django.core.management.base import BaseCommand, CommandError
from django.utils import timezone

from orbalt.models import AuditEvent, AuthToken


class Command(BaseCommand):
    help = (
        "Remove the audit entries older than the retention: BROKER_AUDIT_RETENTION_DAYS days "
        "(%d to %d), unless --days says otherwise; and the sign-in tokens that have expired (past "
        "BROKER_TOKEN_LIFETIME or BROKER_TOKEN_IDLE), which sign no one in any more."
        % settings.BROKER_AUDIT_RETENTION_BOUNDS
    )

    def add_arguments(self, parser):
        parser.add_argument("--days", type=int, help="keep this many days of audit entries instead")
        parser.add_argument("--dry-run", action="store_true", help="only count what would be removed")

    def handle(self, *args, days, dry_run, **options):
        low, high = settings.BROKER_AUDIT_RETENTION_BOUNDS
        days = settings.BROKER_AUDIT_RETENTION_DAYS if days is None else days
        if not low <= days <= high:
            raise CommandError("--days must be from %d to %d." % (low, high))
        cutoff = timezone.now() - datetime.timedelta(days=days)
        older = AuditEvent.objects.filter(created__lt=cutoff)
        expired = AuthToken.objects.expired()
        if dry_run:
            self.stdout.write("%d audit entries are older than %s." % (older.count(), cutoff.isoformat()))
            self.stdout.write("%d sign-in tokens have expired." % expired.count())
            return
        removed, _ = older.delete()
        self.stdout.write("Removed %d audit entries older than %s (%d days)." % (removed, cutoff.isoformat(), days))
        removed, _ = expired.delete()
        self.stdout.write("Removed %d expired sign-in tokens." % removed)
