"""The bounds on database waits as the settings read them from the environment."""

import pytest
from django.core.exceptions import ImproperlyConfigured

from broker.settings import bounded_postgresql_options, env_seconds

TIMEOUTS = {
    "connect": 2,
    "keepalive_idle": 10,
    "keepalive_interval": 2,
    "tcp_user": 5,
    "statement": 5,
    "lock": 2.5,
    "idle_transaction": 10,
}


def test_the_bounds_become_libpq_options_and_server_settings():
    assert bounded_postgresql_options({}, TIMEOUTS) == {
        "connect_timeout": 2,
        "keepalives": 1,
        "keepalives_idle": 10,
        "keepalives_interval": 2,
        "keepalives_count": 3,
        "tcp_user_timeout": 5000,
        "options": "-c statement_timeout=5000 -c lock_timeout=2500 -c idle_in_transaction_session_timeout=10000",
    }


def test_the_urls_own_options_win_and_its_server_settings_come_after():
    options = bounded_postgresql_options({"connect_timeout": 9, "options": "-c lock_timeout=100"}, TIMEOUTS)
    assert options["connect_timeout"] == 9
    # PostgreSQL takes the last of repeated settings.
    assert options["options"].endswith(
        "-c lock_timeout=2500 -c idle_in_transaction_session_timeout=10000 -c lock_timeout=100"
    )


@pytest.mark.parametrize("text, seconds", [("2", 2.0), (" 0.5 ", 0.5), ("3600", 3600.0)])
def test_seconds_are_read(monkeypatch, text, seconds):
    monkeypatch.setenv("BROKER_DB_LOCK_TIMEOUT", text)
    assert env_seconds("BROKER_DB_LOCK_TIMEOUT", "3") == seconds


@pytest.mark.parametrize("text", ["0", "-1", "soon", "", "nan", "inf", "3601"])
def test_anything_else_stops_the_start(monkeypatch, text):
    monkeypatch.setenv("BROKER_DB_LOCK_TIMEOUT", text)
    with pytest.raises(ImproperlyConfigured, match="BROKER_DB_LOCK_TIMEOUT"):
        env_seconds("BROKER_DB_LOCK_TIMEOUT", "3")
