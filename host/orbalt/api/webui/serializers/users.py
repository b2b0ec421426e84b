from contextlib import contextmanager
from contextvars import ContextVar

from django.contrib.auth.password_validation import validate_password
from django.core.exceptions import ValidationError as DjangoValidationError
from django.db import transaction
from django.utils import timezone
from django.utils.translation import gettext as _
from rest_framework import serializers
from rest_framework.fields import Field, empty

from orbalt.api.webui.serializers.common import DomainRecordSerializer
from orbalt.api.webui.serializers.fields import NameListField
from orbalt.api.webui.serializers.listing import BulkListSerializer, NotFromColumns, RowPlan, fields_only, shown_record
from orbalt.directory import rules as directory_rules
from orbalt.sessions import end_sessions_of_change
from tolvan.core.util.State import State
from tolvan.models import Group, Role, User, UserService


class StrictBooleanField(serializers.BooleanField):
    """A JSON true or false only: "true", 1 and the like are refused rather than read as true."""

    def to_internal_value(self, data):
        if isinstance(data, bool):
            return data
        self.fail("invalid", input=data)


class AuthUserSerializer(DomainRecordSerializer):
    """A user of the domain. The password is only ever written, and stored as a hash."""

    id = serializers.CharField(source="uuid", read_only=True)
    name = serializers.CharField(max_length=128)
    real_name = serializers.CharField(max_length=128, required=False, allow_blank=True)
    comments = serializers.CharField(max_length=256, required=False, allow_blank=True)
    state = serializers.ChoiceField(choices=[State.ACTIVE, State.INACTIVE, State.BLOCKED], required=False)
    password = serializers.CharField(
        max_length=128,
        write_only=True,
        required=False,
        allow_blank=True,
        trim_whitespace=False,
        style={"input_type": "password"},
    )
    is_admin = StrictBooleanField(required=False)
    roles = NameListField("name", Role.objects.all(), required=False)
    groups = NameListField("uuid", Group.objects.none(), lock_rows=True, required=False)
    last_access = serializers.DateTimeField(read_only=True)

    class Meta:
        list_serializer_class = BulkListSerializer
        prefetch = ("roles", "groups")

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.fields["groups"].child_relation.queryset = self.domain_groups()

    def validate_name(self, name):
        return self.unique_name(self.domain_users(), name, _("A user with this name already exists in the domain."))

    def domain_users(self):
        return self.authenticator.users.all() if self.authenticator else User.objects.none()

    def validate_groups(self, groups):
        for group in groups:
            if group.is_meta:
                raise serializers.ValidationError(
                    _("A user belongs to plain groups only; %(name)s is a meta group.") % {"name": group.name}
                )
        return groups

    def validate(self, attrs):
        attrs = super().validate(attrs)
        directory_rules.check_user(self.authenticator, self.instance, attrs)
        if attrs.get("password"):
            self.check_password_strength(attrs)
        return attrs

    def check_password_strength(self, attrs):
        """The settings' password validators, told the user's names so that a password may not repeat them."""
        current = self.instance or User()
        candidate = User(name=attrs.get("name", current.name), real_name=attrs.get("real_name", current.real_name))
        try:
            validate_password(attrs["password"], user=candidate)
        except DjangoValidationError as error:
            raise serializers.ValidationError({"password": list(error.messages)}) from None

    @transaction.atomic
    def create(self, validated_data):
        roles = validated_data.pop("roles", [])
        groups = validated_data.pop("groups", [])
        password = validated_data.pop("password", "")
        user = User(manager=self.authenticator, **validated_data)
        if password:
            user.set_password(password)
        user.save()
        user.roles.set(roles)
        user.groups.set(groups)
        return user

    @transaction.atomic
    def update(self, user, validated_data):
        """A change; an empty or missing password keeps the current one, missing relations stay.

        A new password, a block or an inactivation ends the user's sessions (see `orbalt.sessions`).
        """
        roles = validated_data.pop("roles", None)
        groups = validated_data.pop("groups", None)
        password = validated_data.pop("password", "")
        state_before = user.state
        for field, value in validated_data.items():
            setattr(user, field, value)
        if password:
            user.set_password(password)
        user.save()
        if roles is not None:
            user.roles.set(roles)
        if groups is not None:
            user.groups.set(groups)
        end_sessions_of_change(self.context.get("request"), user, bool(password), state_before)
        return user


class AssignedUserServiceSerializer(serializers.Serializer):
    """A service assigned to a user; `pool` is its pool's uuid until the view names the pool."""

    id = serializers.CharField(source="uuid")
    friendly_name = serializers.CharField()
    state = serializers.CharField()
    src_ip = serializers.CharField()
    src_hostname = serializers.CharField()
    in_use = serializers.BooleanField()
    creation_date = serializers.DateTimeField()
    pool = serializers.CharField(source="deployed_service.uuid")

    class Meta:
        list_serializer_class = BulkListSerializer
        prefetch = ()

    def __init__(self, instance=None, data=empty, **kwargs):
        """Inside `one_answer`, a serializer of one service alone is set up as a copy of the
        answer's blank one: DRF's set-up of a field, which walks the class's bases for its error
        messages, would cost more than showing the service."""
        answer_plan = _services_answer_plan.get()
        if answer_plan is not None and data is empty and not kwargs and type(self) is answer_plan.serializer_class:
            self.__dict__.update(answer_plan.blank)
            self.instance, self._context, self.error_messages = instance, {}, dict(self.error_messages)
            self._creation_counter = Field._creation_counter
            Field._creation_counter += 1
            return
        super().__init__(instance, data, **kwargs)

    @fields_only
    def to_representation(self, service):
        """The service as the field walk shows it, through a plan made once: the user's services
        view shows its listing one service at a time. Inside `one_answer` the plan is the
        answer's own, found without looking the time zone up again."""
        answer_plan = _services_answer_plan.get()
        if answer_plan is not None and answer_plan.shows(self, service):
            return answer_plan.plan.record(service)
        return shown_record(self, service, super().to_representation)

    @classmethod
    @contextmanager
    def one_answer(cls):
        """The services shown inside are one answer, in one time zone: each one is shown through
        the plan of this class for the services' model, made for that zone (or kept from an earlier
        answer in it)."""
        token = _services_answer_plan.set(ServicesAnswerPlan.of(cls, timezone.get_current_timezone_name()))
        try:
            yield
        finally:
            _services_answer_plan.reset(token)


class ServicesAnswerPlan:
    """The plan through which one answer shows its services, by serializer class and time zone."""

    _kept = {}

    def __init__(self, serializer_class, plan):
        self.serializer_class, self.plan = serializer_class, plan
        # What a new serializer of one service holds once set up, but for what it was given (see `Field.__new__`).
        blank = serializer_class()
        self.blank = {key: value for key, value in vars(blank).items() if key not in ("_args", "_kwargs")}

    @classmethod
    def of(cls, serializer_class, zone_name):
        """The answer plan of `serializer_class` in the zone, or None where the services cannot be
        shown from their columns."""
        key = (serializer_class, zone_name)
        if key not in cls._kept:
            try:
                cls._kept[key] = cls(serializer_class, RowPlan(serializer_class(), UserService))
            except NotFromColumns:
                cls._kept[key] = None
        return cls._kept[key]

    def shows(self, serializer, service):
        return type(serializer) is self.serializer_class and type(service) is self.plan.model


_services_answer_plan = ContextVar("services_answer_plan", default=None)


class LogSerializer(serializers.Serializer):
    """One entry of a record's log."""

    date = serializers.DateTimeField(source="created")
    level = serializers.IntegerField()
    source = serializers.CharField()
    message = serializers.CharField()

    class Meta:
        list_serializer_class = BulkListSerializer
        prefetch = ()
