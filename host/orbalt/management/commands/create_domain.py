from django.core.management.base import BaseCommand

from orbalt.management import provisioning


class Command(BaseCommand):
    help = "Create an authentication domain. Its name must be new."

    def add_arguments(self, parser):
        parser.add_argument("name", help="the domain's name, as operators type it to sign in")
        parser.add_argument("--comments", default="", help="a description of the domain")

    def handle(self, *args, name, comments, **options):
        domain = provisioning.create_domain(name, comments)
        self.stdout.write("Domain %r created, uuid %s." % (domain.name, domain.uuid))
