"""Routes of the domains themselves: superusers create, change and delete domains (internal or
directory), read and change a directory domain's connection, test it; user managers start a sync."""

from django.db import IntegrityError, transaction
from django.shortcuts import get_object_or_404
from django.utils.translation import gettext as _
from drf_spectacular.utils import extend_schema, inline_serializer
from rest_framework import serializers, status
from rest_framework.exceptions import APIException, ValidationError
from rest_framework.response import Response
from rest_framework.views import APIView

from orbalt.api.audit import IsSuperuser
from orbalt.api.permissions import AccessPermission, holds
from orbalt.api.webui.browse import DomainDetail, DomainEntrySerializer, DomainList, counted_domains
from orbalt.directory import client
from orbalt.directory.sources import DirectorySourceSerializer
from orbalt.directory.sync import COUNTS, SyncRunning, sync_domain
from orbalt.models import UserPermission
from orbalt.rest.handlers import CREATE_ACTION, DELETE_ACTION, UPDATE_ACTION, record_change
from tolvan.models import Authenticator, DirectorySource


class Conflict(APIException):
    status_code = status.HTTP_409_CONFLICT
    default_code = "conflict"


class DirectoryFailed(APIException):
    status_code = status.HTTP_503_SERVICE_UNAVAILABLE
    default_code = "directory_unavailable"


def record(request, domain, action, object_type=""):
    record_change(request, "Authenticator", domain.uuid, object_type, domain.name, action)


class DomainChangeSerializer(serializers.Serializer):
    """A domain's name and comments."""

    name = serializers.CharField(max_length=128)
    comments = serializers.CharField(max_length=256, required=False, allow_blank=True)

    def validate_name(self, name):
        if not name.strip():
            raise ValidationError(_("This field may not be blank."))
        taken = Authenticator.objects.filter(name=name)
        if self.instance is not None:
            taken = taken.exclude(pk=self.instance.pk)
        if taken.exists():
            raise ValidationError(_("A domain with this name already exists."))
        return name


class DomainSerializer(DomainChangeSerializer):
    """A new domain: internal without `directory`, a directory domain with it."""

    directory = DirectorySourceSerializer(required=False, help_text="The connection of a directory domain.")


def checked(form):
    """The form's data; its refusal as one map of fields (a connection's fields beside the domain's)."""
    if not form.is_valid():
        errors = dict(form.errors)
        nested = errors.pop("directory", None)
        if isinstance(nested, dict):
            errors.update(nested)
        elif nested is not None:
            errors["directory"] = nested
        raise ValidationError(errors)
    return dict(form.validated_data)


class DomainsView(DomainList):
    """The domains (GET, authenticator view); a new domain (POST, superusers)."""

    def get_permissions(self):
        if self.request.method == "POST":
            return [AccessPermission(), IsSuperuser()]
        return super().get_permissions()

    @extend_schema(
        request=DomainSerializer,
        responses={201: DomainEntrySerializer},
        description="Create a domain (superusers). Without `directory` it is internal; with it, a directory "
        "domain whose users and groups come from that server (`POST …/<a>/sync/`). `bind_password` is "
        "written only and stored encrypted. A refused connection names its fields beside the domain's.",
    )
    def post(self, request, *args, **kwargs):
        data = checked(DomainSerializer(data=request.data))
        directory = data.pop("directory", None)
        try:
            with transaction.atomic():
                domain = Authenticator.objects.create(
                    modified_by=request.user.name, **{k: v for k, v in data.items() if k in ("name", "comments")}
                )
                if directory is not None:
                    DirectorySource.objects.create(domain=domain, **directory)
        except IntegrityError:
            raise ValidationError({"name": [_("A domain with this name already exists.")]}) from None
        record(request, domain, CREATE_ACTION, "directory" if directory is not None else "internal")
        return Response(DomainEntrySerializer(counted_domains().get(pk=domain.pk)).data, status=201)


class DomainView(DomainDetail):
    """One authentication domain, with the number of its users and groups."""

    def get_permissions(self):
        if self.request.method in ("PUT", "DELETE"):
            return [AccessPermission(), IsSuperuser()]
        return super().get_permissions()

    def domain(self):
        return get_object_or_404(Authenticator, uuid=self.kwargs["auth_uuid"].lower())

    @extend_schema(
        request=DomainChangeSerializer,
        responses={200: DomainEntrySerializer},
        description="Rename a domain or change its comments (superusers); whether it is internal or a directory "
        "domain stays (a directory's connection changes at `…/directory/`).",
    )
    def put(self, request, *args, **kwargs):
        domain = self.domain()
        data = checked(DomainChangeSerializer(domain, data=request.data))
        domain.name = data["name"]
        domain.comments = data.get("comments", domain.comments)
        domain.modified_by = request.user.name
        domain.save()
        record(request, domain, UPDATE_ACTION)
        return Response(DomainEntrySerializer(counted_domains().get(pk=domain.pk)).data)

    @extend_schema(
        responses={204: None},
        description="Delete a domain with its users and groups (superusers); never the operator's own (400).",
    )
    def delete(self, request, *args, **kwargs):
        domain = self.domain()
        if domain.pk == request.user.manager_id:
            raise ValidationError({"detail": _("Your own account belongs to this domain.")})
        record(request, domain, DELETE_ACTION)
        domain.delete()
        return Response(status=status.HTTP_204_NO_CONTENT)


def directory_of(kwargs):
    domain = get_object_or_404(Authenticator, uuid=kwargs["auth_uuid"].lower())
    source = DirectorySource.objects.filter(domain=domain).first()
    if source is None:
        raise ValidationError({"detail": _("This domain is internal: it has no directory.")})
    return domain, source


class DirectoryView(APIView):
    """A directory domain's connection and its last sync (GET, authenticator view; PUT, superusers)."""

    serializer_class = DirectorySourceSerializer

    def get_permissions(self):
        if self.request.method == "PUT":
            return [AccessPermission(), IsSuperuser()]
        return [AccessPermission(), holds(UserPermission.AUTHENTICATOR_VIEW)()]

    @extend_schema(
        responses={200: DirectorySourceSerializer},
        description="A directory domain's connection (never its bind password) and its last sync: when, what "
        "it changed, its errors. An internal domain answers 400.",
    )
    def get(self, request, auth_uuid):
        _, source = directory_of(self.kwargs)
        return Response(DirectorySourceSerializer(source).data)

    @extend_schema(
        request=DirectorySourceSerializer,
        responses={200: DirectorySourceSerializer},
        description="Change a directory domain's connection (superusers); fields left out stay, the bind "
        "password too. It applies from the next sync and sign-in on.",
    )
    def put(self, request, auth_uuid):
        domain, source = directory_of(self.kwargs)
        form = DirectorySourceSerializer(source, data=request.data, partial=True)
        form.is_valid(raise_exception=True)
        form.save()
        record(request, domain, UPDATE_ACTION, "directory")
        return Response(DirectorySourceSerializer(source).data)


CONNECTION_TEST = inline_serializer(
    "DirectoryConnectionTest",
    {
        "ok": serializers.BooleanField(),
        "people": serializers.IntegerField(required=False, help_text="People the user filter matches."),
        "groups": serializers.IntegerField(required=False, help_text="Groups the group filter matches."),
        "error": serializers.CharField(required=False, help_text="What the directory answered, in plain words."),
    },
)


class DirectoryTestView(APIView):
    permission_classes = [AccessPermission, IsSuperuser]

    @extend_schema(
        request=DirectorySourceSerializer,
        responses={200: CONNECTION_TEST},
        description="Test a directory domain's connection (superusers): the stored one, or with the settings "
        "of the body applied, not stored. Answers whether the service bind passed and how many people and "
        "groups the filters match, or the directory's error in plain words.",
    )
    def post(self, request, auth_uuid):
        _, source = directory_of(self.kwargs)
        form = DirectorySourceSerializer(source, data=request.data or {}, partial=True)
        form.is_valid(raise_exception=True)
        for field, value in form.validated_data.items():
            setattr(source, field, value)
        return Response(client.check_connection(source))


class DirectorySyncCountsSerializer(serializers.Serializer):
    """What a sync changed."""

    locals().update({name: serializers.IntegerField() for name in COUNTS})


class DirectorySyncView(APIView):
    permission_classes = [AccessPermission, holds(UserPermission.AUTHENTICATOR_USER_MANAGE)]

    @extend_schema(
        request=None,
        responses={200: DirectorySyncCountsSerializer},
        description="Sync a directory domain now (user management): answered once it is done, 200 with what "
        "it created, changed and retired; 409 while another sync of the domain runs; 503 with the directory's "
        "error. It is audited.",
    )
    def post(self, request, auth_uuid):
        domain, _source = directory_of(self.kwargs)
        try:
            counts = sync_domain(domain)
        except SyncRunning:
            raise Conflict(_("A sync of this domain is running already.")) from None
        except client.DirectoryUnavailable as error:
            raise DirectoryFailed(str(error)) from None
        record(request, domain, UPDATE_ACTION, "sync")
        return Response(counts)
