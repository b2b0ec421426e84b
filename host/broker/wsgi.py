import gc
import os

from django.core.exceptions import ImproperlyConfigured
from django.core.wsgi import get_wsgi_application
from django.urls import get_resolver

os.environ.setdefault("DJANGO_SETTINGS_MODULE", "broker.settings")
application = get_wsgi_application()


def freeze_loaded_objects():
    """Loads the routes (and with them the view modules), then hides everything loaded so far from
    the cyclic garbage collector: the collections that building a large answer sets off no longer
    walk the objects that live as long as the process. Run in every worker that imports this file,
    and before the fork when the server preloads the application."""
    get_resolver().url_patterns  # noqa: B018 (loads the URLconf)
    refuse_unlistable_serializers()
    gc.collect()
    gc.freeze()


def refuse_unlistable_serializers():
    """A serializer that opts in to bulk listing with a field it cannot write from a column stops
    the start (see orbalt.api.webui.serializers.bulk), rather than failing its first listing."""
    from orbalt.api.webui.serializers.bulk import check_bulk_serializers

    problems = check_bulk_serializers()
    if problems:
        raise ImproperlyConfigured("; ".join(problems))


freeze_loaded_objects()
