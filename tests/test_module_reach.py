"""The view modules reach the host only through the names of its records, its web layer and the
platform: no serializer attribute beyond the serializer protocol, no connection internals. Whatever
makes a listing or a count fast lives behind those names, in the host."""

import re
from pathlib import Path

SOURCES = sorted((Path(__file__).resolve().parent.parent / "src").glob("*.[ch]pp"))

# The serializers' protocol, all that the modules ask of a serializer.
SERIALIZER_PROTOCOL = {"is_valid", "errors", "save", "data", "instance", "validated_data"}
# The records, their relations and their methods.
RECORDS = {
    "uuid",
    "name",
    "manager",
    "is_superuser",
    "is_admin",
    "roles",
    "is_meta",
    "meta_if_any",
    "users",
    "groups",
    "deployedServices",
    "userServices",
    "deployed_service",
    "image",
    "thumb64",
    "get_pellam",
    "has_perm",
    "delete",
    "get_data_type",
    "isRestrained",
    "getRestraineds",
    "isInMaintenance",
    "DATA_TYPE_GROUP",
    "last_access",
}
# Query sets, as the platform gives them.
QUERY_SETS = {"objects", "all", "filter", "exclude", "count", "values_list", "select_related"}
# The request, the base view set, the guard, the audit trail, the forms and the constants.
WEB_LAYER = {
    "request",
    "user",
    "ip",
    "query_params",
    "kwargs",
    "model",
    "serializer_class",
    "search_str",
    "route_domain",
    "get_serializer",
    "get_serializer_context",
    "_set_read_instance_audit",
    "_set_update_parents_audit",
    "lock_change",
    "set_crud_event",
    "guiDescription",
    "getTempEnv",
    "get_pools_for_groups",
    "CREATE_ACTION",
    "READ_ACTION",
    "UPDATE_ACTION",
    "DELETE_ACTION",
    "HTTP_400_BAD_REQUEST",
    "HTTP_403_FORBIDDEN",
}
# The language's own: mappings, sets, texts, moments, the logger, and how a class is built.
LANGUAGE = {
    "get",
    "values",
    "update",
    "intersection_update",
    "lower",
    "timestamp",
    "error",
    "partial",
    "update_wrapper",
    "__name__",
    "__qualname__",
    "__module__",
    "__func__",
}
ATTRIBUTES = SERIALIZER_PROTOCOL | RECORDS | QUERY_SETS | WEB_LAYER | LANGUAGE
# The modules whose names the view modules take, with the platform's.
MODULES = {
    "builtins",
    "functools",
    "logging",
    "django.db",
    "django.db.models",
    "django.shortcuts",
    "django.urls",
    "django.utils.translation",
    "rest_framework.response",
    "rest_framework.status",
    "rest_framework.views",
    "tolvan.REST",
    "tolvan.models",
    "tolvan.core.Environment",
    "tolvan.core.ui.images",
    "tolvan.core.util.State",
    "tolvan.core.util.log",
    "tolvan.core.util.model",
    "orbalt.api.decorators",
    "orbalt.api.permissions",
    "orbalt.api.webui.serializers",
    "orbalt.api.webui.views.common_viewset",
    "orbalt.api.webui.views.pellam",
    "orbalt.exceptions",
    "orbalt.models",
    "orbalt.rest.handlers",
    "orbalt.rest.helpers",
    "orbalt.rights",
}
# Names of the database connection and its cursors.
CONNECTION_INTERNALS = re.compile(r"\b(connections?|execute_wrapper|cursor|fetchone|fetchall|execute)\b")


def source_text():
    assert len(SOURCES) == 4
    return "\n".join(path.read_text() for path in SOURCES)


def test_the_modules_ask_only_the_names_of_the_host_and_the_platform():
    text = source_text()
    asked = set(re.findall(r'attr\("([^"]+)"\)', text))
    assert {"data", "count", "userServices"} <= asked
    assert asked - ATTRIBUTES == set()


def test_the_modules_take_names_only_from_the_host_and_the_platform_and_never_a_connection():
    text = source_text()
    modules = set(re.findall(r'(?:import_name|import)\("([^"]+)"', text))
    assert "orbalt.api.webui.serializers" in modules
    assert modules - MODULES == set()
    taken = set(re.findall(r'import_name\("django\.db", "([^"]+)"\)', text))
    assert taken <= {"DatabaseError"}
    code = re.sub(r"//[^\n]*", "", text)  # what the comments say is no reach
    assert CONNECTION_INTERNALS.findall(code) == []
