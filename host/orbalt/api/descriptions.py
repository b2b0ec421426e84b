"""Serializers that only describe answers in the published API description.

No view builds an answer with them: they state the keys and types of what the views answer
(member, pool, service and log entries, form descriptions, kinds, pages and error bodies), so that
the description and a client generated from it match the answers exactly.
"""

import functools

from drf_spectacular.utils import OpenApiParameter, extend_schema_field
from rest_framework import serializers

from orbalt.api.filter_backends import SEARCH_PARAMETER
from orbalt.api.listing_filters import GROUP_FILTERS, USER_FILTERS, filter_parameters
from orbalt.api.ordering import GROUP_COLUMNS, USER_COLUMNS, ordering_parameter
from orbalt.api.webui.serializers import AssignedUserServiceSerializer, AuthGroupSerializer, AuthUserSerializer


class MemberEntrySerializer(serializers.Serializer):
    """A user of a group. For a meta group: the users of any or of every member group, as its `meta_if_any` says."""

    id = serializers.CharField(help_text="The user's uuid.")
    name = serializers.CharField(help_text="The user's login name.")
    real_name = serializers.CharField(help_text="The user's full name; may be empty.")
    state = serializers.CharField(help_text="The user's state code: A active, I inactive, B blocked.")
    last_access = serializers.IntegerField(help_text="The user's last sign-in, in whole seconds since the Unix epoch.")


class AssignedPoolSerializer(serializers.Serializer):
    """A desktop pool (workplace) reached through a group."""

    id = serializers.CharField(help_text="The pool's uuid.")
    name = serializers.CharField(help_text="The pool's name.")
    thumb = serializers.CharField(help_text="The pool's thumbnail image, base64; a default image when it has none.")
    user_services_count = serializers.IntegerField(
        help_text="How many of the pool's machines are neither removed nor in error."
    )
    state = serializers.CharField(
        help_text='"Ok", or "With errors" when too many of its machines are in error; in the language of the request.'
    )


class ServiceEntrySerializer(AssignedUserServiceSerializer):
    """A machine assigned to the user and ready for use."""

    pool = serializers.CharField(help_text="The name of the machine's pool.")
    pool_id = serializers.CharField(help_text="The uuid of the machine's pool.")

    class Meta:
        # It describes the entries of the answer and lists no records itself.
        list_serializer_class = serializers.ListSerializer


class ChoiceSerializer(serializers.Serializer):
    """One value a form field offers."""

    id = serializers.CharField(help_text="The value to send.")
    text = serializers.CharField(help_text="The value as the form shows it.")


@extend_schema_field(
    {"anyOf": [{"type": "string"}, {"type": "array", "items": {"type": "string"}}, {"type": "boolean"}]}
)
class FormValueField(serializers.Field):
    """A field's default: a text, a list of values or a flag, by the field's type."""


class ChoiceSearchSerializer(serializers.Serializer):
    """Where a field's choices are found, when the form was asked for with `choices=search`."""

    url = serializers.CharField(
        help_text="The listing that finds them by its `search` parameter, a page at a time (`limit`, `offset`)."
    )
    type = serializers.CharField(help_text="Only the listing's entries of this `type` may be chosen.")


class FormFieldSerializer(serializers.Serializer):
    """One field of a form, in the order the form shows them."""

    name = serializers.CharField(help_text="The body key that the field fills.")
    label = serializers.CharField(help_text="The field's caption, in the language of the request.")
    type = serializers.ChoiceField(
        choices=["text", "password", "choice", "multichoice", "checkbox"],
        help_text="How the field is edited: a text, a password, one of `choices`, any of `choices`, a flag.",
    )
    required = serializers.BooleanField(help_text="Whether the field must be filled in.")
    default = FormValueField(help_text="The value of a new record: a text, a list of values or a flag.")
    choices = ChoiceSerializer(
        many=True,
        help_text="The values offered; empty for a field without choices. A field with `search` offers only "
        "the values that the `record` holds.",
    )
    order = serializers.IntegerField(help_text="The field's place in the form, from 1.")
    tooltip = serializers.CharField(help_text="A hint about the field; may be empty.")
    search = ChoiceSearchSerializer(
        required=False,
        help_text="Present only with `choices=search`, on a field whose choices may be many (the domain's groups).",
    )


# Keys that an answer carries only when asked for, or only when they say something (all others it
# always carries).
OPTIONAL_KEYS = {
    ("FormFieldSerializer", "search"),
    ("SignedInOperatorSerializer", "scope"),
    ("DomainEntrySerializer", "kind"),
    # a connection test answers the counts when it passed, the error when it failed
    ("DirectoryConnectionTest", "people"),
    ("DirectoryConnectionTest", "groups"),
    ("DirectoryConnectionTest", "error"),
}


class KindSerializer(serializers.Serializer):
    """A kind of record that may be created."""

    name = serializers.CharField(help_text="The kind's name.")
    type = serializers.CharField(help_text="The kind's identifier, for the form description and the body's `type`.")
    description = serializers.CharField(help_text="A description of the kind.")
    icon = serializers.CharField(help_text="Always empty.")


def page_of(record_serializer, name, what):
    """The page a listing answers when the query gives `limit` or `offset`."""
    return type(
        name,
        (serializers.Serializer,),
        {
            "__doc__": "One page of %s, asked for with `limit` and `offset`." % what,
            "__module__": __name__,
            "count": serializers.IntegerField(help_text="How many %s the whole listing holds." % what),
            "next": serializers.CharField(allow_null=True, help_text="The address of the next page; null on the last."),
            "previous": serializers.CharField(
                allow_null=True, help_text="The address of the previous page; null on the first."
            ),
            "results": record_serializer(many=True, help_text="The %s of this page." % what),
        },
    )


GroupPageSerializer = page_of(AuthGroupSerializer, "GroupPageSerializer", "groups")
UserPageSerializer = page_of(AuthUserSerializer, "UserPageSerializer", "users")


class SecondFactorEnrolmentSerializer(serializers.Serializer):
    """A new secret for an authenticator app, not active until a first code confirms it."""

    secret = serializers.CharField(help_text="The secret in base32, for typing into an authenticator app.")
    uri = serializers.CharField(
        help_text="The same as an `otpauth://totp/` URI with issuer and account, for a QR code."
    )


class RecoveryCodesSerializer(serializers.Serializer):
    """The recovery codes of a second factor just made active."""

    recovery_codes = serializers.ListField(
        child=serializers.CharField(),
        help_text="Ten single-use codes that stand in for a one-time code; shown this once, only their hashes kept.",
    )


class SecondFactorStateSerializer(serializers.Serializer):
    """Whether a user has a second factor."""

    active = serializers.BooleanField(help_text="Whether the user signs in with a second factor.")


class DetailSerializer(serializers.Serializer):
    """An error with its message."""

    detail = serializers.CharField(help_text="What went wrong, in the language of the request.")


# Error bodies: a message as a bare JSON string, an object with `detail`, or a map of fields.
MESSAGE, DETAIL, FIELD_ERRORS, SIGN_IN_REFUSED = "message", "detail", "field errors", "sign-in refused"
ERROR_KINDS = (FIELD_ERRORS, DETAIL, MESSAGE)
MESSAGE_TEXT = "An error message as a bare JSON string, in the language of the request."
# The refusal of a sign-in: its message, and for an account with two-factor sign-in whose password was
# right but which sent no code, `otp_required`.
SIGN_IN_REFUSAL = {
    "type": "object",
    "description": "Why the sign-in was refused.",
    "properties": {
        "detail": {"type": "string", "description": "What went wrong, in the language of the request."},
        "otp_required": {
            "type": "boolean",
            "description": "Always true; present when the password was right and the account asks for a code (`otp`).",
        },
    },
    "required": ["detail"],
}
FIELD_ERRORS_TEXT = (
    "The body's or the query's faults: each faulty field's messages, in the language of the request; "
    "`non_field_errors` holds the faults of the body as a whole."
)
ERROR_TEXTS = {
    "400": "Refused input: a body or query that does not fit the description, lists and objects nested too "
    "deeply, or a value the stored records refuse (a name taken, a record that does not exist, a weak "
    "password). A NUL character in the path or the query is refused with a message.",
    "400 without a body": "Refused input: a query value that does not fit the description, or a path or query "
    "holding a NUL character (refused with a message).",
    "401": "No token, or a token that is unknown, expired or of a user who may no longer sign in.",
    "403": "The operator may not do this.",
    "404": "No such authentication domain, or no such record in it.",
    "413": "The body is larger than the server accepts (%(bytes)d bytes).",
    "415": "The body is not sent as application/json.",
    "429": "Too many attempts; try again after the time given in Retry-After.",
    "503": "The database cannot be reached at the moment, or a change kept meeting others at the same "
    "records; try again shortly (after Retry-After seconds when it is given).",
}
WWW_AUTHENTICATE = {
    "schema": {"type": "string", "enum": ["Token"]},
    "required": True,
    "description": "The scheme to sign in with.",
}
RETRY_AFTER = {"schema": {"type": "string", "pattern": r"^\d+$"}, "description": "Seconds to wait before trying again."}

PATH_PARAMETERS = {
    "auth_uuid": "The uuid of the authentication domain, in any letter case.",
    "uuid": "The uuid of the group or user, in any letter case; braces around it and a form without dashes do too.",
    "group_type": "The group type whose form is described: `group` for a plain group, any other for a meta group.",
}


def listing_parameters(columns, filters=()):
    return lambda: [
        ordering_parameter(columns),
        *filter_parameters(filters),
        SEARCH_PARAMETER,
    ]


def form_parameters():
    return [
        OpenApiParameter(
            "choices",
            {"type": "string", "enum": ["all", "search"]},
            description="`all` (the default; empty counts as it): every field lists all its choices. `search`: a "
            "field whose choices may be many (the domain's groups) lists only those that the `record` holds, "
            "and says in `search` where the others are found. The roles are always listed.",
        ),
        OpenApiParameter(
            "record",
            {"type": "string", "pattern": r"^[^\x00]*$"},
            description="With `choices=search`: the uuid of the record being changed (a user, or a meta group), "
            "in any letter case, whose groups are then listed by name; a record the domain does not hold is "
            "answered 404. Empty: a new record, which holds none.",
        ),
    ]


def paging_parameters(paginator):
    """`limit` and `offset` as the listings' paging reads them (a listing paged only on request, or always)."""
    most = paginator.max_limit
    return [
        OpenApiParameter(
            "limit",
            {"type": "integer", "minimum": 1},
            description="Answer one page of at most this many records (at most %d; a larger number counts as %d)."
            % (most, most),
        ),
        OpenApiParameter(
            "offset",
            {"type": "integer", "minimum": 0},
            description="Answer one page starting after this many records.",
        ),
    ]


def record(serializer):
    return lambda schema: schema.component(serializer)


def array_of(serializer):
    return lambda schema: {"type": "array", "items": schema.component(serializer)}


def listing(serializer, page):
    return lambda schema: {
        "oneOf": [array_of(serializer)(schema), schema.component(page)],
        "description": "All records as an array; one page when the query gives `limit` or `offset`.",
    }


def deleted(schema):
    return {"type": "string", "enum": ["deleted"]}


class Operation:
    """What one operation answers: its success answers and the bodies of its refusals."""

    def __init__(
        self,
        summary,
        ok=None,
        *,
        forbidden=(DETAIL,),
        not_found=True,
        bad_request=(),
        parameters=list,
        signs_in=False,
        checks_credentials=False,
        texts=None,
    ):
        self.summary = summary
        self.ok = ok or {}
        self.forbidden = forbidden
        self.not_found = not_found
        self.bad_request = bad_request
        self.parameters = parameters
        self.signs_in = signs_in
        # It checks a password or a code, within the sign-in limits: 429 past them.
        self.checks_credentials = checks_credentials
        self.texts = {**ERROR_TEXTS, **(texts or {})}

    def success(self, schema, generated):
        """The table's success answers; the generator's answers when the table gives none."""
        if not self.ok:
            return dict(generated)
        return {
            status: {"description": text, "content": {"application/json": {"schema": body(schema)}}}
            for status, (text, body) in self.ok.items()
        }


def directory_operations():
    from orbalt.directory.api import DirectorySyncCountsSerializer

    unavailable = ("The directory did not answer, or refused the service account.", record(DetailSerializer))
    return {
        ("DirectoryView", "get"): Operation("Read a directory domain's connection", bad_request=(DETAIL,)),
        ("DirectoryView", "put"): Operation(
            "Change a directory domain's connection", bad_request=(FIELD_ERRORS, DETAIL)
        ),
        ("DirectoryTestView", "post"): Operation(
            "Test a directory domain's connection", bad_request=(FIELD_ERRORS, DETAIL)
        ),
        ("DirectorySyncView", "post"): Operation(
            "Sync a directory domain",
            {
                "200": (
                    "The sync is done: what it created, changed and retired.",
                    record(DirectorySyncCountsSerializer),
                ),
                "409": ("A sync of the domain is running already.", record(DetailSerializer)),
                "503": unavailable,
            },
            bad_request=(DETAIL,),
        ),
    }


@functools.cache
def operations():
    from orbalt.api.audit import AuditEventSerializer
    from orbalt.api.webui.serializers import DashboardSerializer, LogSerializer

    audit_page = page_of(AuditEventSerializer, "AuditPageSerializer", "audit events")

    group, user = AuthGroupSerializer, AuthUserSerializer
    body = (FIELD_ERRORS, DETAIL)
    change = (MESSAGE, DETAIL)
    refusal = (DETAIL, MESSAGE)
    groups, users = "AuthGroupManagers", "AuthUserManagers"
    return {
        (groups, "list"): Operation(
            "List the groups of a domain",
            {"200": ("The groups, by name.", listing(group, GroupPageSerializer))},
            bad_request=(FIELD_ERRORS,),
            parameters=listing_parameters(GROUP_COLUMNS, GROUP_FILTERS),
        ),
        (groups, "export_csv"): Operation(
            "Export the groups of a domain as CSV",
            bad_request=(FIELD_ERRORS,),
            parameters=listing_parameters(GROUP_COLUMNS, GROUP_FILTERS),
        ),
        (groups, "create"): Operation(
            "Create a group", {"201": ("The group created.", record(group))}, bad_request=body
        ),
        (groups, "get_types"): Operation(
            "List the group types",
            {"200": ("The two group types, `group` and `meta`.", array_of(KindSerializer))},
            not_found=False,
        ),
        (groups, "gui"): Operation(
            "Describe the form of a group type",
            {"200": ("The form's fields.", array_of(FormFieldSerializer))},
            bad_request=(FIELD_ERRORS,),
            parameters=form_parameters,
        ),
        (groups, "retrieve"): Operation("Read a group", {"200": ("The group.", record(group))}),
        (groups, "update"): Operation(
            "Change a group",
            {"200": ("The group changed.", record(group))},
            bad_request=change,
        ),
        (groups, "delete"): Operation("Delete a group", {"200": ('The JSON string "deleted".', deleted)}),
        (groups, "get_users"): Operation(
            "List the users of a group",
            {"200": ("The users, each once.", array_of(MemberEntrySerializer))},
        ),
        (groups, "get_services_pools"): Operation(
            "List the desktop pools of a group",
            {"200": ("The pools assigned to the group itself.", array_of(AssignedPoolSerializer))},
        ),
        (users, "list"): Operation(
            "List the users of a domain",
            {"200": ("The users, by name.", listing(user, UserPageSerializer))},
            bad_request=(FIELD_ERRORS,),
            parameters=listing_parameters(USER_COLUMNS, USER_FILTERS),
        ),
        (users, "export_csv"): Operation(
            "Export the users of a domain as CSV",
            bad_request=(FIELD_ERRORS,),
            parameters=listing_parameters(USER_COLUMNS, USER_FILTERS),
        ),
        (users, "create"): Operation(
            "Create a user",
            {"201": ("The user created.", record(user))},
            bad_request=body,
            forbidden=refusal,
        ),
        (users, "get_types"): Operation(
            "List the kinds of user",
            {"200": ("Always empty: users are of one kind.", array_of(KindSerializer))},
            not_found=False,
        ),
        (users, "gui"): Operation(
            "Describe the user form",
            {"200": ("The form's fields, without those the operator may not set.", array_of(FormFieldSerializer))},
            bad_request=(FIELD_ERRORS,),
            parameters=form_parameters,
        ),
        (users, "retrieve"): Operation("Read a user", {"200": ("The user.", record(user))}),
        (users, "update"): Operation(
            "Change a user",
            {"200": ("The user changed.", record(user))},
            bad_request=change,
            forbidden=refusal,
            checks_credentials=True,
        ),
        (users, "delete"): Operation(
            "Delete a user", {"200": ('The JSON string "deleted".', deleted)}, forbidden=refusal
        ),
        (users, "get_services_pools"): Operation(
            "List the desktop pools of a user",
            {"200": ("The pools of the user's groups, once for each group.", array_of(AssignedPoolSerializer))},
        ),
        (users, "get_user_services"): Operation(
            "List the machines of a user",
            {"200": ("The user's machines that are ready for use.", array_of(ServiceEntrySerializer))},
        ),
        (users, "get_logs"): Operation(
            "Read the log of a user",
            {"200": ("The user's log entries, oldest first.", array_of(LogSerializer))},
            not_found=False,
        ),
        ("ScopedDashboard", "get"): Operation(
            "Read the dashboard", {"200": ("The dashboard.", record(DashboardSerializer))}, not_found=False
        ),
        ("AuditEventList", "get"): Operation(
            "List the audit trail",
            {"200": ("The audit events, newest first.", record(audit_page))},
            bad_request=(FIELD_ERRORS,),
        ),
        ("AuditExport", "get"): Operation(
            "Export the audit trail as CSV",
            bad_request=(FIELD_ERRORS,),
            not_found=False,
        ),
        ("LoginView", "post"): Operation(
            "Sign in",
            bad_request=body,
            signs_in=True,
            texts={"401": "No active user of that name and password in a domain of that name."},
        ),
        ("SignedInOperatorView", "get"): Operation("Tell who is signed in", not_found=False),
        ("DomainsView", "get"): Operation("List the authentication domains", bad_request=(FIELD_ERRORS,)),
        ("DomainsView", "post"): Operation("Create a domain", bad_request=(FIELD_ERRORS, DETAIL), not_found=False),
        ("DomainView", "get"): Operation("Read an authentication domain"),
        ("DomainView", "put"): Operation("Change a domain", bad_request=(FIELD_ERRORS, DETAIL)),
        ("DomainView", "delete"): Operation("Delete a domain", bad_request=(DETAIL,)),
        **directory_operations(),
        ("PoolList", "get"): Operation("List the desktop pools", bad_request=(FIELD_ERRORS,)),
        ("ProviderList", "get"): Operation("List the resource providers", bad_request=(FIELD_ERRORS,)),
        ("HealthView", "get"): Operation("Tell whether this instance can serve", not_found=False),
        ("LogoutView", "post"): Operation("Sign out"),
        ("SecondFactorView", "post"): Operation(
            "Offer a second factor",
            {
                "200": (
                    "A new secret; any secret offered before and not confirmed is replaced.",
                    record(SecondFactorEnrolmentSerializer),
                ),
                "409": (
                    "Two-factor sign-in is turned off on this server, or the operator's is already active.",
                    record(DetailSerializer),
                ),
            },
            bad_request=body,
            not_found=False,
            checks_credentials=True,
        ),
        ("SecondFactorConfirmView", "post"): Operation(
            "Confirm a second factor",
            {"200": ("The factor is active; its recovery codes.", record(RecoveryCodesSerializer))},
            bad_request=body,
            not_found=False,
            checks_credentials=True,
        ),
        ("SecondFactorView", "delete"): Operation(
            "Turn the second factor off", bad_request=body, not_found=False, checks_credentials=True
        ),
        ("UserSecondFactorView", "get"): Operation(
            "Tell whether a user has a second factor",
            {"200": ("Whether the user signs in with a second factor.", record(SecondFactorStateSerializer))},
        ),
        ("UserSecondFactorView", "delete"): Operation("Remove a user's second factor"),
        ("RoleList", "get"): Operation("List the roles", bad_request=(FIELD_ERRORS,)),
        ("RoleList", "post"): Operation("Create a role", bad_request=body),
        ("RoleDetail", "get"): Operation("Read a role"),
        ("RoleDetail", "put"): Operation("Change a role", bad_request=body),
        ("RoleDetail", "delete"): Operation("Delete a role"),
        ("RolePermissionList", "get"): Operation("List the permission codes", not_found=False),
        ("OwnSessionList", "get"): Operation("List the operator's sessions", not_found=False),
        ("OwnSessionList", "delete"): Operation("End the operator's other sessions", not_found=False),
        ("OwnSessionDetail", "delete"): Operation(
            "End a session of the operator", texts={"404": "No such session of the operator."}
        ),
        ("UserSessionList", "get"): Operation("List the sessions of a user"),
        ("UserSessionList", "delete"): Operation("End the sessions of a user"),
        ("UserLockOut", "get"): Operation("Read the sign-in lock-out of a user"),
        ("UserLockOut", "delete"): Operation("Lift the sign-in lock-out of a user"),
        ("UserSessionDetail", "delete"): Operation(
            "End a session of a user", texts={"404": "No such user in the domain, or no such session of the user."}
        ),
        ("UserActionList", "get"): Operation("Tell what the operator may do to users", bad_request=(FIELD_ERRORS,)),
        ("RoleActionList", "get"): Operation(
            "Tell what the operator may do to roles", bad_request=(FIELD_ERRORS,), not_found=False
        ),
        ("RoleHolderList", "get"): Operation("List the holders of a role", bad_request=(FIELD_ERRORS,)),
        ("UserScopeView", "get"): Operation("Read the scope of a user"),
        ("UserScopeView", "put"): Operation("Set the scope of a user", bad_request=body, forbidden=(DETAIL,)),
    }


# Texts of the components and fields whose serializers serve the views as well.
COMPONENT_TEXTS = {
    "AuthGroupSerializer": "A group of an authentication domain: a plain group, or a meta group made of other "
    "groups of the domain.",
    "AuthUserSerializer": "A user of an authentication domain. The password is only ever sent, never answered.",
    "AssignedUserServiceSerializer": "A machine assigned to a user.",
    "LogSerializer": "One entry of a log.",
    "DashboardSerializer": "The dashboard: four cards of counters, the chart of users per authentication domain "
    "and an empty utilization bar.",
    "AggregateCardSerializer": 'One card: a counter, the address of its records\' page ("#" when the operator may '
    "not view them) and its sub-counters.",
    "ChartSerializer": "A chart and its data points.",
    "ChartDescriptionSerializer": "Two caption lines.",
    "DataPointSerializer": "One value of a chart.",
    "AuditEventSerializer": "One sign-in, refusal, read, creation, change or deletion done through the administration.",
    "Token": "The token to send with every other request as `Authorization: Token <key>`.",
    "Health": "Whether this instance can serve.",
    "LoginSerializer": "The account to sign in with: the name of its authentication domain, its name and password.",
    "RoleSerializer": "A role: a named set of permission codes given to operators.",
    "SessionSerializer": "A session of the signed-in operator: a sign-in token that has not ended.",
    "UserSessionSerializer": "A session of a user: a sign-in token that has not ended.",
}
FIELD_TEXTS = {
    ("AuthGroupSerializer", "id"): "The group's uuid.",
    ("AuthGroupSerializer", "name"): "The group's name, unique in its domain; blanks around it are dropped.",
    ("AuthGroupSerializer", "comments"): "Comments on the group.",
    ("AuthGroupSerializer", "type"): "`group` for a plain group, `meta` for a meta group.",
    ("AuthGroupSerializer", "meta_if_any"): "For a meta group: whether its users are those of any member group "
    "(true) or those of every member group (false).",
    ("AuthGroupSerializer", "groups"): "For a meta group: the uuids of its member groups, groups of the same domain.",
    ("AuthUserSerializer", "id"): "The user's uuid.",
    ("AuthUserSerializer", "name"): "The user's login name, unique in its domain; blanks around it are dropped.",
    ("AuthUserSerializer", "real_name"): "The user's full name.",
    ("AuthUserSerializer", "comments"): "Comments on the user.",
    ("AuthUserSerializer", "state"): "The user's state: A active, I inactive, B blocked. Only an active user may "
    "sign in.",
    ("AuthUserSerializer", "password"): "A new password, which the server's password rules must accept (by "
    "default: at least 12 characters, not all digits, not a common password, not like the user's names); "
    "empty or left out keeps the current one.",
    ("AuthUserSerializer", "current_password"): "The operator's current password, needed beside a new password "
    "of its own account; a wrong one is refused and counts as a failed sign-in. Never answered.",
    ("AuthUserSerializer", "is_admin"): "Whether the user may use the administration.",
    ("AuthUserSerializer", "roles"): "The names of the user's roles.",
    ("AuthUserSerializer", "groups"): "The uuids of the user's groups, groups of the same domain.",
    ("AuthUserSerializer", "last_access"): "The user's last sign-in.",
    ("AssignedUserServiceSerializer", "id"): "The machine's uuid.",
    ("AssignedUserServiceSerializer", "friendly_name"): "The machine's name.",
    ("AssignedUserServiceSerializer", "state"): "The machine's state code.",
    ("AssignedUserServiceSerializer", "src_ip"): "The address the user last connected from; empty when none.",
    ("AssignedUserServiceSerializer", "src_hostname"): "The host name the user last connected from; may be empty.",
    ("AssignedUserServiceSerializer", "in_use"): "Whether the user is connected to the machine.",
    ("AssignedUserServiceSerializer", "creation_date"): "When the machine was made.",
    ("LogSerializer", "date"): "When the entry was written.",
    ("LogSerializer", "level"): "The entry's level: 10000 debug, 20000 information, 30000 warning, 40000 error.",
    ("LogSerializer", "source"): "What wrote the entry.",
    ("LogSerializer", "message"): "The entry's text.",
    ("RoleSerializer", "id"): "The role's number.",
    ("RoleSerializer", "name"): "The role's name, unique among the roles; blanks around it are dropped.",
    ("RoleSerializer", "permissions"): "The role's permission codes, once each in their fixed order; left out "
    "of a change, they stay.",
    ("RoleSerializer", "users_count"): "How many users hold the role.",
    ("SessionSerializer", "id"): "The session's number, to end it with.",
    ("SessionSerializer", "created"): "When the operator signed in.",
    ("SessionSerializer", "last_used"): "When the session was last used (stamped at most once a minute).",
    ("SessionSerializer", "client_ip"): "The address the operator signed in from.",
    ("SessionSerializer", "current"): "Whether this is the session of the request.",
    ("UserSessionSerializer", "id"): "The session's number, to end it with.",
    ("UserSessionSerializer", "created"): "When the user signed in.",
    ("UserSessionSerializer", "last_used"): "When the session was last used (stamped at most once a minute).",
    ("UserSessionSerializer", "client_ip"): "The address the user signed in from.",
}
