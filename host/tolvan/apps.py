from django.apps import AppConfig


class TolvanConfig(AppConfig):
    name = "tolvan"
    verbose_name = "Broker core"
    default_auto_field = "django.db.models.BigAutoField"

    def ready(self):
        from django.db.backends.signals import connection_created

        from tolvan import lookups
        from tolvan.sqlite import install_unicode_like

        connection_created.connect(install_unicode_like)
        lookups.register()
