"""The broker core stands on its own: nothing in it reaches into the web layer."""

import ast
from pathlib import Path

CORE = Path(__file__).resolve().parent.parent / "host" / "tolvan"


def imported_names(tree):
    """Every module name the code imports, by statement or by name given to an import function."""
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            yield from (alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom) and node.level == 0:
            yield node.module or ""
        elif isinstance(node, ast.Call) and node.args and isinstance(node.args[0], ast.Constant):
            function = node.func.attr if isinstance(node.func, ast.Attribute) else getattr(node.func, "id", "")
            if function in ("import_module", "__import__", "import_string") and isinstance(node.args[0].value, str):
                yield node.args[0].value


def test_no_module_of_the_core_imports_the_web_layer():
    modules = sorted(CORE.rglob("*.py"))
    assert len(modules) > 5
    offenders = {
        str(path.relative_to(CORE)): name
        for path in modules
        for name in imported_names(ast.parse(path.read_text(), str(path)))
        if name == "orbalt" or name.startswith("orbalt.")
    }
    assert offenders == {}
