"""The audit trail of the administration."""

from orbalt.audit_domain import event_domain
from orbalt.changes import changes_of
from orbalt.models import AuditEvent

CREATE_ACTION = "create"
READ_ACTION = "read"
UPDATE_ACTION = "update"
DELETE_ACTION = "delete"


def set_crud_event(operator_domain, operator, client_ip, object_class, object_id, object_type, object_name, action):
    """Record one audit event and give it back; a creation, change or deletion with what it changed."""
    return AuditEvent.objects.create(
        operator_domain=operator_domain or "",
        operator=operator or "",
        client_ip=client_ip or "",
        object_class=object_class,
        object_id=object_id,
        object_type=object_type,
        object_name=object_name,
        action=action,
        domain=event_domain(object_class, object_id),
        changes=changes_of(object_class, object_id, action),
    )


def record_change(request, object_class, object_id, object_type, object_name, action):
    """Record the audit event of a change made by the operator of `request`, from its address."""
    operator = request.user
    return set_crud_event(
        operator.manager.name, operator.name, request.ip, object_class, object_id, object_type, object_name, action
    )
