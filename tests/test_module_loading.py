"""Each module takes every name it uses while it loads: with one of them missing, the load fails."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

HOST = Path(__file__).resolve().parents[1] / "host"

# Loads Django, then every Python module the view modules take names from, so that only the view
# module's own taking of the removed name can fail. Then removes the name and loads the view module.
LOADER = """
import importlib, sys
import django
django.setup()
for name in (
    "django.shortcuts", "django.urls", "rest_framework.response", "rest_framework.status",
    "rest_framework.views", "tolvan.models", "tolvan.core.util.State", "tolvan.core.util.model",
    "tolvan.core.Environment", "tolvan.core.ui.images", "tolvan.core.util.log", "tolvan.REST",
    "orbalt.models", "orbalt.exceptions", "orbalt.api.decorators", "orbalt.api.permissions",
    "orbalt.api.webui.views.common_viewset", "orbalt.rest.handlers", "orbalt.rest.helpers",
    "orbalt.api.webui.serializers",
):
    importlib.import_module(name)
owner = importlib.import_module(sys.argv[2])
*path, name = sys.argv[3].split(".")
for part in path:
    owner = getattr(owner, part)
delattr(owner, name)
importlib.import_module("orbalt.api.webui.views." + sys.argv[1])
"""


def load_without(view_module, owner, name):
    """Loads the view module in a fresh interpreter after loading the module `owner` and removing
    `name` (a dotted path) from it."""
    env = dict(os.environ, DJANGO_SETTINGS_MODULE="broker.settings", PYTHONPATH=str(HOST))
    return subprocess.run(
        [sys.executable, "-c", LOADER, view_module, owner, name],
        capture_output=True,
        text=True,
        env=env,
        timeout=60,
    )


FAILING_LOADS = [
    ("pellam", "tolvan.core.Environment", "Environment.getTempEnv"),
    ("pellam", "orbalt.rest.helpers", "MetaGroupUI"),
    ("pellam", "orbalt.rest.handlers", "CREATE_ACTION"),
    ("pellam", "orbalt.rest.handlers", "READ_ACTION"),
    ("pellam", "orbalt.rest.handlers", "UPDATE_ACTION"),
    ("pellam", "orbalt.rest.handlers", "DELETE_ACTION"),
    ("pellam", "orbalt.exceptions", "UNREACHABLE_DATABASE"),
    ("varnel", "tolvan.core.Environment", "Environment.getTempEnv"),
    ("varnel", "orbalt.api.webui.views.pellam", "get_pools_for_groups"),
    ("varnel", "orbalt.rest.handlers", "DELETE_ACTION"),
    ("dashboard", "orbalt.api.webui.serializers", "DashboardSerializer"),
    ("dashboard", "tolvan.core.util.State", "State"),
    ("dashboard", "rest_framework.response", "Response"),
]


@pytest.mark.parametrize("view_module, owner, removed", FAILING_LOADS)
def test_a_missing_name_fails_the_load(view_module, owner, removed):
    result = load_without(view_module, owner, removed)
    assert result.returncode != 0
    name = "'%s'" % removed.rpartition(".")[2]
    # The module's initialisation fails with the missing name as its cause.
    assert result.stderr.strip().splitlines()[-1] == "ImportError: initialization failed"
    assert any(line.startswith("AttributeError") and name in line for line in result.stderr.splitlines())


def test_a_name_only_the_view_sets_take_does_not_hold_the_dashboard_back():
    assert load_without("dashboard", "orbalt.api.decorators", "has_role_permission").returncode == 0
    failed = load_without("pellam", "orbalt.api.decorators", "has_role_permission")
    assert failed.returncode != 0 and "'has_role_permission'" in failed.stderr
