from django.core.management.base import BaseCommand

from orbalt.management import provisioning


class Command(BaseCommand):
    stealth_options = ("stdin",)
    help = (
        "Set the password of a user. It is read from the %s environment variable, else asked on the "
        "terminal; the password validators must accept it." % provisioning.PASSWORD_VARIABLE
    )

    def add_arguments(self, parser):
        parser.add_argument("domain", help="name of the user's domain")
        parser.add_argument("name", help="the user's name")

    def handle(self, *args, domain, name, **options):
        user = provisioning.find_user(domain, name)
        provisioning.set_password(user, provisioning.read_password(options.get("stdin")))
        self.stdout.write("Password of %r in domain %r set." % (name, domain))
