"""The answer to OPTIONS: DRF's metadata, told by the operations' own guards what to show."""

from rest_framework import exceptions
from rest_framework.exceptions import PermissionDenied
from rest_framework.metadata import SimpleMetadata
from rest_framework.request import clone_request

from orbalt.rights import holds


def operation_rights(view):
    """The permission each guarded operation of the view's route asks for, by HTTP method; a plain
    view's operations are its methods' handlers."""
    rights = {}
    handlers = getattr(view, "action_map", None) or {method.lower(): method.lower() for method in view.allowed_methods}
    for method, name in handlers.items():
        permission = getattr(getattr(view, name, None), "permission", None)
        if permission is not None:
            rights[method.upper()] = permission
    return rights


class GuardedMetadata(SimpleMetadata):
    """An operator who may run none of a route's operations is refused; the fields of a creation
    or change are described only to one who may run it. No record is looked up."""

    def determine_metadata(self, request, view):
        rights = operation_rights(view)
        if rights and not any(holds(request.user, permission) for permission in rights.values()):
            raise PermissionDenied()
        return super().determine_metadata(request, view)

    def determine_actions(self, request, view):
        rights = operation_rights(view)
        actions = {}
        for method in sorted({"PUT", "POST"} & set(view.allowed_methods)):
            if method in rights and not holds(request.user, rights[method]):
                continue
            if not rights and not self.permitted(view, request, method):
                continue
            actions[method] = self.get_serializer_info(view.get_serializer())
        return actions

    @staticmethod
    def permitted(view, request, method):
        """Whether the view's permission classes let the operator send `method` (views whose
        operations carry no guard of their own, such as the role routes)."""
        try:
            view.check_permissions(clone_request(request, method))
        except (exceptions.PermissionDenied, exceptions.NotAuthenticated):
            return False
        return True
