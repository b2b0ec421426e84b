"""What a change did to a record, for its audit event: each field that changed, before and after.

A change remembers the record it is about to change (`remember`), before anything is written; the
event of the change (`changes_of`, called as the event is recorded) compares that with the record
as it then is. A creation has nothing before, a deletion nothing after. Member lists are shown as
the members' names, in order; a password is never shown, only a fixed mark that it changed.

What is remembered lives for one request: `changes_recorded` opens and closes it.
"""

from contextlib import contextmanager
from contextvars import ContextVar

from tolvan.models import Group, Role, User

SECRET_MARK = "********"
# Fields whose values never leave the server, even as a hash.
SECRET_FIELDS = frozenset({"password"})

_remembered: ContextVar[dict | None] = ContextVar("remembered_records", default=None)


def _names(related):
    return sorted(related.values_list("name", flat=True))


def group_fields(group):
    return {
        "name": group.name,
        "comments": group.comments,
        "type": group.get_data_type(),
        "meta_if_any": group.meta_if_any,
        "groups": _names(group.groups.all()),
    }


def user_fields(user):
    return {
        "name": user.name,
        "real_name": user.real_name,
        "comments": user.comments,
        "state": user.state,
        "is_admin": user.is_admin,
        "password": user.password,
        "roles": _names(user.roles.all()),
        "groups": _names(user.groups.all()),
    }


def role_fields(role):
    return {"name": role.name, "permissions": list(role.permissions or ())}


FIELDS_OF = {
    "Group": (Group, "uuid", group_fields),
    "User": (User, "uuid", user_fields),
    "Role": (Role, "pk", role_fields),
}


def fields_of(object_class, object_id):
    """The shown fields of the record of `object_class` named by `object_id`; None when it is gone."""
    model, key, fields = FIELDS_OF[object_class]
    record = model.objects.filter(**{key: object_id}).first()
    return None if record is None else fields(record)


@contextmanager
def changes_recorded():
    """Records remembered within the block are compared with their events; none outside it."""
    token = _remembered.set({})
    try:
        yield
    finally:
        _remembered.reset(token)


def remember(object_class, object_id):
    """Remember the record as it is before this request changes or deletes it."""
    remembered = _remembered.get()
    if remembered is not None and object_class in FIELDS_OF:
        remembered[object_class, str(object_id)] = fields_of(object_class, object_id)


def difference(before, after):
    """`{field: [before, after]}` of the fields whose values differ; secrets as the mark alone."""
    before, after = before or {}, after or {}
    changed = {}
    for field in sorted(set(before) | set(after)):
        old, new = before.get(field), after.get(field)
        if old == new:
            continue
        if field in SECRET_FIELDS:  # a new one over an old one shows as the mark twice
            old, new = (SECRET_MARK if old else None), (SECRET_MARK if new else None)
        changed[field] = [old, new]
    return changed


def changes_of(object_class, object_id, action):
    """The changes of the event `action` (create, update, delete) of a record; {} for any other."""
    from orbalt.rest.handlers import CREATE_ACTION, DELETE_ACTION, UPDATE_ACTION

    if object_class not in FIELDS_OF or action not in (CREATE_ACTION, UPDATE_ACTION, DELETE_ACTION):
        return {}
    remembered = _remembered.get() or {}
    before = None if action == CREATE_ACTION else remembered.get((object_class, str(object_id)))
    if action != CREATE_ACTION and before is None:
        return {}  # nothing was remembered: nothing to compare with
    after = None if action == DELETE_ACTION else fields_of(object_class, object_id)
    return difference(before, after)
