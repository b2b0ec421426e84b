from django.apps import AppConfig


class OrbaltConfig(AppConfig):
    name = "orbalt"
    verbose_name = "Broker web administration"
    default_auto_field = "django.db.models.BigAutoField"
