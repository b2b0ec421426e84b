"""The deployment checks refuse a configuration in which each process keeps state of its own."""

import pytest
from django.core import checks
from django.core.management import call_command
from django.core.management.base import SystemCheckError

REDIS = {"default": {"BACKEND": "django.core.cache.backends.redis.RedisCache", "LOCATION": "redis://127.0.0.1:6379/0"}}


def deploy_check_ids():
    return {message.id for message in checks.run_checks(include_deployment_checks=True)}


@pytest.mark.parametrize(
    "backend",
    ["django.core.cache.backends.locmem.LocMemCache", "django.core.cache.backends.dummy.DummyCache"],
)
def test_a_cache_of_each_process_fails_the_deployment_check(settings, backend):
    settings.CACHES = {"default": {"BACKEND": backend}}
    assert "orbalt.E001" in deploy_check_ids()
    with pytest.raises(SystemCheckError, match="BROKER_CACHE_URL"):
        call_command("check", "--deploy")


def test_a_shared_cache_passes_and_the_ordinary_check_never_asks(settings):
    settings.CACHES = REDIS
    assert "orbalt.E001" not in deploy_check_ids()
    settings.CACHES = {"default": {"BACKEND": "django.core.cache.backends.locmem.LocMemCache"}}
    assert "orbalt.E001" not in {message.id for message in checks.run_checks()}
