"""Every message the host marks for translation has its Russian text, so that `Accept-Language: ru`
never gets English from a new refusal."""

import ast
import re
from pathlib import Path

from django.utils import translation

HOST = Path(__file__).resolve().parent.parent / "host"
PLACEHOLDER = re.compile(r"%\([a-z_]+\)[sd]|\{[a-z_]+\}")
MARKERS = {"_", "gettext", "gettext_lazy", "ugettext", "ngettext", "pgettext"}


def marked_messages():
    """(file, line, text) of each literal handed to a translation function in the host's code."""
    for source in sorted(HOST.rglob("*.py")):
        if "migrations" in source.parts:
            continue
        for node in ast.walk(ast.parse(source.read_text(), str(source))):
            if not (isinstance(node, ast.Call) and node.args):
                continue
            name = getattr(node.func, "id", None) or getattr(node.func, "attr", None)
            first = node.args[0]
            if name in MARKERS and isinstance(first, ast.Constant) and isinstance(first.value, str):
                yield f"{source.relative_to(HOST)}:{node.lineno}", first.value


def test_the_host_marks_messages_at_all():
    # the walk finds the catalog's own texts, so that an empty walk cannot pass the test below
    assert len(list(marked_messages())) > 50


def test_every_marked_message_has_its_russian_text():
    with translation.override("ru"):
        untranslated = [(where, text) for where, text in marked_messages() if translation.gettext(text) == text]
    assert untranslated == []


def test_every_russian_text_keeps_the_placeholders_of_its_message():
    with translation.override("ru"):
        changed = [
            (where, text)
            for where, text in marked_messages()
            if sorted(PLACEHOLDER.findall(translation.gettext(text))) != sorted(PLACEHOLDER.findall(text))
        ]
    assert changed == []
