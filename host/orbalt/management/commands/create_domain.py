from django.core.management.base import BaseCommand, CommandError
from django.db import transaction

from orbalt.directory.sources import DirectorySourceSerializer
from orbalt.management import provisioning

# Command-line options of a directory domain and the fields of its connection they set.
DIRECTORY_OPTIONS = {
    "ldap_uri": "uri",
    "ldap_bind_dn": "bind_dn",
    "ldap_user_base": "user_base",
    "ldap_user_filter": "user_filter",
    "ldap_user_attribute": "user_name_attribute",
    "ldap_real_name_attribute": "real_name_attribute",
    "ldap_group_base": "group_base",
    "ldap_group_filter": "group_filter",
    "ldap_group_attribute": "group_name_attribute",
    "ldap_membership": "membership",
    "ldap_ca_file": "ca_file",
    "ldap_preset": "preset",
}


class Command(BaseCommand):
    help = (
        "Create an authentication domain. Its name must be new. With --ldap-uri it is a directory domain, "
        "whose users and groups come from that LDAP or Active Directory server (see sync_domain)."
    )

    def add_arguments(self, parser):
        parser.add_argument("name", help="the domain's name, as operators type it to sign in")
        parser.add_argument("--comments", default="", help="a description of the domain")
        directory = parser.add_argument_group("directory domain")
        directory.add_argument("--ldap-uri", help="the server, ldap://host:port or ldaps://host:port")
        directory.add_argument("--ldap-bind-dn", help="the service account that reads the directory")
        directory.add_argument(
            "--ldap-bind-password-file", help="a file holding the service account's password (never on a command line)"
        )
        directory.add_argument("--ldap-user-base", help="the base DN of the people")
        directory.add_argument("--ldap-user-filter", help="the filter of the people (preset's default)")
        directory.add_argument("--ldap-user-attribute", help="the attribute of the user name (uid; AD sAMAccountName)")
        directory.add_argument("--ldap-real-name-attribute", help="the attribute of the real name (cn; AD displayName)")
        directory.add_argument("--ldap-group-base", help="the base DN of the groups")
        directory.add_argument("--ldap-group-filter", help="the filter of the groups (preset's default)")
        directory.add_argument("--ldap-group-attribute", help="the attribute of the group name (cn)")
        directory.add_argument(
            "--ldap-membership",
            choices=["member", "memberOf"],
            help="membership read from the group or from the person",
        )
        directory.add_argument("--ldap-nested-groups", action="store_true", default=None, help="follow nested groups")
        directory.add_argument(
            "--ldap-start-tls", action="store_true", default=None, help="StartTLS on an ldap:// address"
        )
        directory.add_argument(
            "--ldap-ca-file", help="the CA certificates that the server's certificate is checked with"
        )
        directory.add_argument("--ldap-preset", choices=["ldap", "ad"], help="defaults of the filters and attributes")

    def handle(self, *args, name, comments, **options):
        source = self.directory_source(options)
        with transaction.atomic():
            domain = provisioning.create_domain(name, comments)
            if source is not None:
                source.save(domain=domain)
        kind = "Directory domain" if source is not None else "Domain"
        self.stdout.write("%s %r created, uuid %s." % (kind, domain.name, domain.uuid))

    @staticmethod
    def directory_source(options):
        """The checked connection of a directory domain, or None when no --ldap- option is given."""
        data = {
            field: options[option] for option, field in DIRECTORY_OPTIONS.items() if options.get(option) is not None
        }
        for flag, field in (("ldap_nested_groups", "nested_groups"), ("ldap_start_tls", "start_tls")):
            if options.get(flag):
                data[field] = True
        password_file = options.get("ldap_bind_password_file")
        if password_file:
            try:
                with open(password_file, encoding="utf-8") as file:
                    data["bind_password"] = file.read().rstrip("\r\n")
            except (OSError, UnicodeDecodeError) as error:
                raise CommandError("The bind password file cannot be read: %s" % error) from None
        if not data:
            return None
        if "uri" not in data:
            raise CommandError("A directory domain needs --ldap-uri.")
        source = DirectorySourceSerializer(data=data)
        if not source.is_valid():
            problems = "; ".join(
                "%s: %s" % (field, " ".join(str(message) for message in messages))
                for field, messages in source.errors.items()
            )
            raise CommandError("The directory settings are refused: %s" % problems)
        return source
