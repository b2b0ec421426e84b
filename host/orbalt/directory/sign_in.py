"""Whose password a sign-in checks: an internal domain's users have theirs in the broker, a directory
domain's people have theirs in the directory, which the broker asks (and keeps nothing of)."""

import logging

from django.utils.translation import gettext_lazy
from rest_framework import exceptions

from orbalt.directory import client
from tolvan.models import DirectorySource

logger = logging.getLogger(__name__)


class DirectoryNotAnswering(exceptions.APIException):
    status_code = 503
    default_detail = gettext_lazy("The directory of this domain does not answer. Try again later.")
    default_code = "directory_unavailable"


def password_matches(user, password):
    source = DirectorySource.objects.filter(domain_id=user.manager_id).first()
    if source is None:
        return user.check_password(password)
    try:
        return client.password_matches(source, user.name, password)
    except client.DirectoryUnavailable as error:
        logger.warning("sign-in to directory domain %s: %s", source.domain_id, error)
        raise DirectoryNotAnswering() from None
