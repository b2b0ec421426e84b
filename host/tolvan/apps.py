from django.apps import AppConfig


class TolvanConfig(AppConfig):
    name = "tolvan"
    verbose_name = "Broker core"
    default_auto_field = "django.db.models.BigAutoField"
