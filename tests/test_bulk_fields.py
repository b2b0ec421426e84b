"""The field kinds of a bulk listing: each is written from its column as DRF's field walk shows it,
or the serializer is refused loudly, by its first listing and by the start-up check."""

import datetime
import gc

import pytest
from django.core import checks
from rest_framework import serializers
from rest_framework.renderers import JSONRenderer

from orbalt.api.webui.serializers import bulk
from orbalt.api.webui.serializers.fields import GroupTypeField, NameListField, StrictBooleanField
from tolvan.core.util import log
from tolvan.core.util.State import State
from tolvan.models import Group, LogEntry, Role, User, UserService

MOMENT = datetime.datetime(2024, 2, 29, 23, 59, 59, 999999, tzinfo=datetime.UTC)


def listed(model, field, **attributes):
    """A serializer of `model` opted in to bulk listing, with the one field `value`."""
    meta = type("Meta", (), {"model": model, "list_serializer_class": bulk.BulkListSerializer})
    namespace = {"__module__": __name__, "value": field, "Meta": meta, **attributes}
    return type("Listed", (serializers.Serializer,), namespace)


class UpperField(serializers.CharField):
    def to_representation(self, value):
        return value.upper()


WRITTEN = [
    (User, lambda: serializers.CharField(source="name")),
    (User, lambda: serializers.CharField(source="manager.name")),  # through a required foreign key
    (User, lambda: serializers.ChoiceField(choices=State.choices(), source="state")),
    (User, lambda: serializers.BooleanField(source="is_admin")),
    (User, lambda: StrictBooleanField(source="is_admin")),
    (User, lambda: serializers.DateTimeField(source="last_access")),
    (User, lambda: serializers.DateTimeField(source="modified")),  # unset moments
    (User, lambda: serializers.DateTimeField(source="last_access", format="%d.%m.%Y %H:%M")),
    (User, lambda: NameListField("name", Role.objects.all(), source="roles")),
    (Group, lambda: GroupTypeField()),
    (Group, lambda: NameListField("uuid", Group.objects.all(), source="groups")),
    (LogEntry, lambda: serializers.IntegerField(source="level")),
    (UserService, lambda: serializers.CharField(source="deployed_service.uuid")),
]

REFUSED = [
    (LogEntry, lambda: serializers.FloatField(source="level"), "FloatField is not among"),
    (User, lambda: UpperField(source="name"), "UpperField is not among"),  # a subclass is declared itself
    (User, lambda: serializers.SerializerMethodField(), "SerializerMethodField is not among"),
    (User, lambda: serializers.CharField(source="*"), "its source is no column"),
    (User, lambda: serializers.CharField(source="no_such_field"), "no_such_field is no field of User"),
    (LogEntry, lambda: serializers.CharField(source="level"), "otherwise than its values"),
    (User, lambda: serializers.IntegerField(source="name"), "otherwise than its values"),
    (UserService, lambda: serializers.CharField(source="user.name"), "user is no required foreign key"),
    (User, lambda: serializers.ChoiceField(choices=[(1, "one")], source="state"), "text choices"),
    (User, lambda: serializers.DateTimeField(source="name"), "holds no moments"),
    (User, lambda: NameListField("name", Role.objects.all(), source="manager"), "many-to-many"),
]


@pytest.fixture
def rows(domain, make_user, make_group, make_role, make_pool):
    roles = [make_role(name=name) for name in ("b", "a")]
    users = [
        make_user("plain"),
        make_user("seen", last_access=MOMENT, modified=MOMENT, roles=roles, is_admin=True, state=State.BLOCKED),
    ]
    plain = make_group("plain", users=users)
    make_group("meta", is_meta=True, members=[plain])
    UserService.objects.create(deployed_service=make_pool("pool"), user=users[1], state=State.USABLE)
    log.doLog(users[1], log.WARNING, "entry")
    return users


@pytest.mark.parametrize("zone", ["UTC", "Europe/Moscow"])
@pytest.mark.parametrize(("model", "field"), WRITTEN)
def test_a_declared_field_is_written_from_its_column_as_drf_writes_it(rows, settings, model, field, zone):
    settings.TIME_ZONE = zone
    serializer_class = listed(model, field())
    records = model.objects.all()
    walked = [serializers.Serializer.to_representation(serializer_class(), record) for record in records]
    assert JSONRenderer().render(serializer_class(records, many=True).data) == JSONRenderer().render(walked)
    if not isinstance(serializer_class().fields["value"], NameListField):
        # One record at a time, through the same converters.
        one_at_a_time = listed(model, field(), to_representation=bulk.record_representation)
        assert [one_at_a_time(record).data for record in records] == walked


@pytest.mark.parametrize(("model", "field", "message"), REFUSED)
def test_an_undeclared_field_or_a_source_beyond_the_columns_is_refused(rows, model, field, message):
    serializer_class = listed(model, field())
    with pytest.raises(bulk.NotWritableFromColumns, match=message):
        serializer_class(model.objects.all(), many=True).data  # noqa: B018


def test_a_serializer_must_name_its_model_and_show_a_record_by_its_fields(rows):
    nameless = type("Nameless", (serializers.Serializer,), {"name": serializers.CharField()})
    with pytest.raises(bulk.NotWritableFromColumns, match="names no model"):
        bulk.ListingPlan(nameless)
    shown_otherwise = listed(User, serializers.CharField(source="name"), to_representation=lambda self, user: {})
    with pytest.raises(bulk.NotWritableFromColumns, match="to_representation of its own"):
        shown_otherwise(User.objects.all(), many=True).data  # noqa: B018
    with pytest.raises(TypeError, match="a listing of User is given rows of Group"):
        listed(User, serializers.CharField(source="name"))(Group.objects.all(), many=True).data  # noqa: B018


def test_a_page_of_records_is_shown_by_drfs_field_walk(rows):
    serializer_class = listed(User, UpperField(source="name"))
    assert serializer_class(list(User.objects.all()), many=True).data == [{"value": "PLAIN"}, {"value": "SEEN"}]


def test_the_start_up_check_names_each_serializer_that_cannot_be_listed(db):
    def errors():
        gc.collect()  # the serializers made by other tests
        return {(error.id, error.msg) for error in checks.run_checks(tags=[checks.Tags.compatibility])}

    before = errors()
    assert not [message for _, message in before if not message.startswith(__name__)]
    refused = listed(LogEntry, serializers.FloatField(source="level"))
    try:
        ((code, message),) = errors() - before
        assert code == "orbalt.E002"
        assert message.startswith(__name__ + ".Listed: Listed.value: a FloatField is not among the fields written")
    finally:
        del refused
    assert errors() <= before
