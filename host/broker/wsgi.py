import gc
import os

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
    gc.collect()
    gc.freeze()


freeze_loaded_objects()
