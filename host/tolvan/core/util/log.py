"""The broker's log facility: entries attached to any record."""

from django.utils import timezone

DEBUG, INFO, WARNING, ERROR = 10000, 20000, 30000, 40000
LEVEL_NAMES = {DEBUG: "DEBUG", INFO: "INFO", WARNING: "WARNING", ERROR: "ERROR"}


def _owner(obj):
    return obj.__class__.__name__.lower(), obj.pk


def doLog(obj, level, message, source="internal"):
    """Attach one entry to `obj`."""
    from tolvan.models import LogEntry

    owner_type, owner_id = _owner(obj)
    return LogEntry.objects.create(
        owner_type=owner_type,
        owner_id=owner_id,
        level=level,
        source=source,
        message=message,
        created=timezone.now(),
    )


def getLogs(obj):
    """The entries of `obj`, oldest first."""
    from tolvan.models import LogEntry

    owner_type, owner_id = _owner(obj)
    return LogEntry.objects.filter(owner_type=owner_type, owner_id=owner_id).order_by("created", "id")
