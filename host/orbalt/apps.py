from django.apps import AppConfig


class OrbaltConfig(AppConfig):
    name = "orbalt"
    verbose_name = "Broker web administration"
    default_auto_field = "django.db.models.BigAutoField"

    def ready(self):
        from orbalt import checks, statement_deadline  # noqa: F401  the deployment checks; statements watched
        from orbalt.api import schema  # noqa: F401  registers the token scheme of the API description
        from orbalt.request_log import install_record_factory

        install_record_factory()
