"""Every operation of the three view classes, guarded or not, is named as the class's own and binds
as a method, so that tracebacks, logs and the API description name it right."""

import pytest

from orbalt.api.webui.views.dashboard import Dashboard
from orbalt.api.webui.views.pellam import AuthGroupManagers
from orbalt.api.webui.views.varnel import AuthUserManagers

CLASSES = [AuthGroupManagers, AuthUserManagers, Dashboard]


def operations(view_class):
    return [name for name, value in vars(view_class).items() if callable(value) and not isinstance(value, type)]


@pytest.mark.parametrize("view_class", CLASSES, ids=lambda view_class: view_class.__name__)
def test_every_operation_has_the_qualified_name_of_the_class(view_class):
    view = view_class()
    names = operations(view_class)
    assert "get" in names if view_class is Dashboard else {"get_queryset", "perform_create", "list"} <= set(names)
    for name in names:
        operation = getattr(view_class, name)
        assert operation.__qualname__ == "%s.%s" % (view_class.__name__, name)
        assert (operation.__name__, operation.__module__) == (name, view_class.__module__)
        bound = getattr(view, name)
        assert bound.__self__ is view and bound.__qualname__ == operation.__qualname__
