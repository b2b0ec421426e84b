"""The typing stubs that ship beside the compiled modules say what the modules export, with the
signatures of the compiled functions, the bases of the classes and the types of their attributes."""

import ast
import importlib
import inspect
import re
from pathlib import Path

import pytest

MODULES = ["pellam", "varnel", "dashboard"]


def load(name):
    return importlib.import_module("orbalt.api.webui.views." + name)


def stub_tree(module):
    return ast.parse(Path(module.__file__).with_name(module.__name__.rsplit(".", 1)[1] + ".pyi").read_text())


def stub_of(module):
    """The stub's names: functions, classes with their members, and the names it re-exports
    (`from x import name as name`, each with the module it comes from)."""
    names, classes, reexports = set(), {}, {}
    for node in stub_tree(module).body:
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
    module = load(name)
    names, classes, reexports = stub_of(module)
    assert names == public(vars(module))
    for class_name, members in classes.items():
        assert members == public(vars(getattr(module, class_name)))
    for reexported, source in reexports.items():
        assert getattr(module, reexported) is getattr(importlib.import_module(source), reexported)


def test_walk_types_stay_out_of_the_public_names():
    pellam = load("pellam")
    walks = {type(pellam.get_groups_from_meta([])), type(pellam.get_pools_for_groups([]))}
    assert all(walk.__name__.startswith("_") for walk in walks)
    assert public(vars(pellam)) == {"AuthGroupManagers", "get_groups_from_meta", "get_pools_for_groups"}


# ---- signatures -----------------------------------------------------------------------------

# pybind11's report of the arguments a compiled function takes, in the error of a call without any.
REPORTED = re.compile(r"^\s+1\. \((?P<parameters>.*)\) -> ", re.MULTILINE)
UNNAMED = re.compile(r"arg\d+")


def compiled_parameters(function):
    """The parameters of the compiled function behind an operation (a guard or a hook wraps it), as
    (kind, name, default text): kind "" for positional, "kw" for keyword-only, "*" and "**"; the name
    None where the C++ code leaves it unnamed, which pybind11 then takes by position only."""
    function = inspect.unwrap(function)
    with pytest.raises(TypeError, match="incompatible function arguments") as refused:
        function()
    (listed,) = REPORTED.findall(str(refused.value))
    parameters, kind = [], ""
    for item in listed.split(", ") if listed else []:
        if item.startswith("**"):
            parameters.append(("**", None, None))
        elif item == "*":
            kind = "kw"
        elif item.startswith("*"):
            parameters.append(("*", None, None))
            kind = "kw"
        else:
            declared, _, default = item.partition(" = ")
            name = declared.partition(":")[0]
            parameters.append((kind, None if UNNAMED.fullmatch(name) else name, default or None))
    return parameters


def stub_parameters(function):
    """The same for a function of the stub."""
    arguments = function.args
    positional = arguments.posonlyargs + arguments.args
    defaults = [None] * (len(positional) - len(arguments.defaults)) + arguments.defaults
    parameters = [("", argument.arg, default) for argument, default in zip(positional, defaults, strict=True)]
    if arguments.vararg:
        parameters.append(("*", None, None))
    for argument, default in zip(arguments.kwonlyargs, arguments.kw_defaults, strict=True):
        parameters.append(("kw", argument.arg, default))
    if arguments.kwarg:
        parameters.append(("**", None, None))
    return [(kind, name, default and ast.unparse(default)) for kind, name, default in parameters]


def named_like_the_stub(compiled, stub):
    """The compiled parameters, an unnamed one given the stub's name at its place."""
    names = [name for _, name, _ in stub] + [None] * len(compiled)
    return [(kind, name or names[index], default) for index, (kind, name, default) in enumerate(compiled)]


def stub_functions(module):
    """(qualified name, stub function, the module's callable) for every function and method of the stub."""
    for node in stub_tree(module).body:
        if isinstance(node, ast.FunctionDef):
            yield node.name, node, getattr(module, node.name)
        elif isinstance(node, ast.ClassDef):
            view_class = getattr(module, node.name)
            for item in node.body:
                if isinstance(item, ast.FunctionDef):
                    yield "%s.%s" % (node.name, item.name), item, getattr(view_class, item.name)


@pytest.mark.parametrize("name", MODULES)
def test_stub_signatures_are_those_of_the_compiled_functions(name):
    module = load(name)
    checked = 0
    for qualified_name, function, compiled in stub_functions(module):
        stub = stub_parameters(function)
        assert named_like_the_stub(compiled_parameters(compiled), stub) == stub, qualified_name
        checked += 1
    assert checked


def stub_names(module):
    """What the stub's imports name, as the running interpreter has it."""
    names = {}
    for node in stub_tree(module).body:
        if isinstance(node, ast.ImportFrom):
            source = importlib.import_module(node.module)
            for alias in node.names:
                names[alias.asname or alias.name] = getattr(source, alias.name)
    return names


def conforms(value, annotation, names):
    """Whether a class attribute's value is of its annotated type; the stubs use these forms only."""
    if isinstance(annotation, ast.Subscript) and ast.unparse(annotation.value) == "type":
        return isinstance(value, type) and issubclass(value, names[ast.unparse(annotation.slice)])
    if isinstance(annotation, ast.Subscript) and ast.unparse(annotation.value) == "list":
        return isinstance(value, list) and all(conforms(item, annotation.slice, names) for item in value)
    raise AssertionError("no check for the annotation " + ast.unparse(annotation))


@pytest.mark.parametrize("name", MODULES)
def test_stub_classes_have_the_bases_and_attribute_types_of_the_modules_classes(name):
    module = load(name)
    names = stub_names(module)
    tree = stub_tree(module)
    assert ast.get_docstring(tree)
    for node in tree.body:
        if isinstance(node, ast.ClassDef):
            view_class = getattr(module, node.name)
            assert tuple(names[ast.unparse(base)] for base in node.bases) == view_class.__bases__
            for item in node.body:
                if isinstance(item, ast.AnnAssign):
                    value = getattr(view_class, item.target.id)
                    assert conforms(value, item.annotation, names), "%s.%s" % (node.name, item.target.id)
