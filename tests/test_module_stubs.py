"""The typing stubs that ship beside the compiled modules say what the modules export."""

import ast
import importlib
from pathlib import Path

import pytest

MODULES = ["pellam", "varnel", "dashboard"]


def stub_of(module):
    tree = ast.parse(Path(module.__file__).with_name(module.__name__.rsplit(".", 1)[1] + ".pyi").read_text())
    names, classes = set(), {}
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
    return names, classes


# Set on a view class by DRF's as_view, not by the module.
AS_VIEW_ATTRIBUTES = {"name", "description", "suffix", "detail", "basename"}


def public(names):
    return {name for name in names if not name.startswith("_")} - AS_VIEW_ATTRIBUTES


@pytest.mark.parametrize("name", MODULES)
def test_stub_matches_the_module(name):
    module = importlib.import_module("orbalt.api.webui.views." + name)
    names, classes = stub_of(module)
    assert names == public(vars(module))
    for class_name, members in classes.items():
        declared = public(vars(getattr(module, class_name)))
        dunder_iteration = {"__iter__", "__next__"} & set(vars(getattr(module, class_name)))
        assert members - {"__iter__", "__next__"} == declared
        assert dunder_iteration <= members
