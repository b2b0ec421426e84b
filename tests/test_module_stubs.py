"""The typing stubs that ship beside the compiled modules say what the modules export."""

import ast
import importlib
from pathlib import Path

import pytest

MODULES = ["pellam", "varnel", "dashboard"]


def stub_of(module):
    """The stub's names: functions, classes with their members, and the names it re-exports
    (`from x import name as name`, each with the module it comes from)."""
    tree = ast.parse(Path(module.__file__).with_name(module.__name__.rsplit(".", 1)[1] + ".pyi").read_text())
    names, classes, reexports = set(), {}, {}
    for node in tree.body:
        if isinstance(node, ast.FunctionDef):
            names.add(node.name)
        elif isinstance(node, ast.ClassDef):
            names.add(node.name)
            classes[node.name] = {
                item.name if isinstance(item, ast.FunctionDef) else item.target.id
                for item in node.body
                if isinstance(item, ast.FunctionDef | ast.AnnAssign)
            }
        elif isinstance(node, ast.ImportFrom):
            for alias in node.names:
                if alias.asname == alias.name:
                    names.add(alias.name)
                    reexports[alias.name] = node.module
    return names, classes, reexports


# Set on a view class by DRF's as_view, not by the module.
AS_VIEW_ATTRIBUTES = {"name", "description", "suffix", "detail", "basename"}


def public(names):
    return {name for name in names if not name.startswith("_")} - AS_VIEW_ATTRIBUTES


@pytest.mark.parametrize("name", MODULES)
def test_stub_lists_exactly_the_public_names(name):
    module = importlib.import_module("orbalt.api.webui.views." + name)
    names, classes, reexports = stub_of(module)
    assert names == public(vars(module))
    for class_name, members in classes.items():
        assert members == public(vars(getattr(module, class_name)))
    for reexported, source in reexports.items():
        assert getattr(module, reexported) is getattr(importlib.import_module(source), reexported)


def test_walk_types_stay_out_of_the_public_names():
    pellam = importlib.import_module("orbalt.api.webui.views.pellam")
    walks = {type(pellam.get_groups_from_meta([])), type(pellam.get_pools_for_groups([]))}
    assert all(walk.__name__.startswith("_") for walk in walks)
    assert public(vars(pellam)) == {"AuthGroupManagers", "get_groups_from_meta", "get_pools_for_groups"}
