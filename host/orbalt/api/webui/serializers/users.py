from django.contrib.auth.password_validation import validate_password
from django.core.exceptions import ValidationError as DjangoValidationError
from django.db import transaction
from django.utils.translation import gettext as _
from rest_framework import serializers

from orbalt.api.reauthentication import password_confirmed
from orbalt.api.throttling import lift_lock_out_of
from orbalt.api.webui.serializers.bulk import BulkListSerializer, record_representation
from orbalt.api.webui.serializers.common import DomainRecordSerializer
from orbalt.api.webui.serializers.fields import NameListField, StrictBooleanField
from orbalt.directory import rules as directory_rules
from orbalt.scope import keep_within_maker_scope
from orbalt.sessions import end_sessions_of_change
from tolvan.core.util.State import State
from tolvan.models import Group, LogEntry, Role, User, UserService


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
    current_password = serializers.CharField(
        max_length=256,
        write_only=True,
        required=False,
        allow_blank=True,
        trim_whitespace=False,
        style={"input_type": "password"},
        help_text="The operator's current password: needed to set a new password of its own account.",
    )
    is_admin = StrictBooleanField(required=False)
    roles = NameListField("name", Role.objects.all(), required=False)
    groups = NameListField("uuid", Group.objects.none(), lock_rows=True, required=False)
    last_access = serializers.DateTimeField(read_only=True)

    class Meta:
        list_serializer_class = BulkListSerializer
        model = User
        prefetch = ("roles", "groups")

    def get_fields(self):
        fields = super().get_fields()
        fields["groups"].child_relation.queryset = self.domain_groups()
        return fields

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
        current_password = attrs.pop("current_password", "")
        directory_rules.check_user(self.authenticator, self.instance, attrs)
        if attrs.get("password"):
            self.check_own_password(current_password)
            self.check_password_strength(attrs)
        return attrs

    def check_own_password(self, current_password):
        """An operator sets a new password of its own account only with its current one, checked
        within the sign-in limits of the account (429 past them)."""
        request = self.context.get("request")
        operator = getattr(request, "user", None)
        if self.instance is None or getattr(operator, "pk", None) != self.instance.pk:
            return
        if not password_confirmed(request, operator, current_password):
            raise serializers.ValidationError(
                {"current_password": [_("Enter your current password to set a new one; the one given is wrong.")]}
            )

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
        keep_within_maker_scope(self.maker(), user)
        return user

    def maker(self):
        """The operator of the request that makes or changes the user."""
        return getattr(self.context.get("request"), "user", None)

    @transaction.atomic
    def update(self, user, validated_data):
        """A change; an empty or missing password keeps the current one, missing relations stay.

        A new password, a block or an inactivation ends the user's sessions (see `orbalt.sessions`);
        a new password set by another operator lifts the user's sign-in lock-out.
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
        request = self.context.get("request")
        keep_within_maker_scope(self.maker(), user)
        end_sessions_of_change(request, user, bool(password), state_before)
        if password and getattr(getattr(request, "user", None), "pk", None) != user.pk:
            lift_lock_out_of(user)
        return user


class AssignedUserServiceSerializer(serializers.Serializer):
    """A service assigned to a user; `pool` is its pool's uuid until the view names the pool.

    The view shows a user's services one service at a time: each is shown through the listing plan
    of the class, read from the service's attributes, without setting up the fields."""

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
        model = UserService
        prefetch = ()

    to_representation = record_representation


class LogSerializer(serializers.Serializer):
    """One entry of a record's log."""

    date = serializers.DateTimeField(source="created")
    level = serializers.IntegerField()
    source = serializers.CharField()
    message = serializers.CharField()

    class Meta:
        list_serializer_class = BulkListSerializer
        model = LogEntry
        prefetch = ()
