"""Checks of the configuration that `broker-admin check --deploy` runs before a production start."""

from django.conf import settings
from django.core import checks

# Cache back ends whose counts live in one process only.
PER_PROCESS_CACHES = (
    "django.core.cache.backends.locmem.LocMemCache",
    "django.core.cache.backends.dummy.DummyCache",
)


@checks.register(checks.Tags.caches, deploy=True)
def shared_cache(app_configs, **kwargs):
    """The sign-in limits are counted in the cache: in production every worker and host must share it."""
    if settings.CACHES["default"]["BACKEND"] not in PER_PROCESS_CACHES:
        return []
    return [
        checks.Error(
            "The cache is each process's own, so every worker and host would count the sign-in limits apart.",
            hint="Set BROKER_CACHE_URL to a redis:// cache that all workers and hosts share.",
            id="orbalt.E001",
        )
    ]


@checks.register(checks.Tags.compatibility)
def bulk_listings(app_configs, **kwargs):
    """Every serializer that opts in to bulk listing writes each of its fields from a column."""
    from orbalt.api.webui.serializers.bulk import check_bulk_serializers

    return [
        checks.Error(problem, hint="Declare the field's class in bulk.COLUMN_CONVERTERS.", id="orbalt.E002")
        for problem in check_bulk_serializers()
    ]
