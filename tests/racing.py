"""Requests that meet inside the database: the markers of a race and the release of many clients at once."""

import threading

import pytest
from django.conf import settings
from django.db import connections
from rest_framework.test import APIClient

on_postgres = pytest.mark.skipif(
    "postgresql" not in settings.DATABASES["default"]["ENGINE"],
    reason="races need a database that serves several connections at once (PostgreSQL)",
)

# Each client of a race holds a database connection of its own, dozens at once: the races run one
# after another on one worker of the parallel suite, so that together they never ask the server for
# more connections than it allows.
one_race_at_a_time = pytest.mark.xdist_group("races")

# What a database error says of itself; none of it may reach an answer.
DATABASE_WORDS = ("deadlock", "Process ", "constraint", "Key (", "violates", "tolvan_", "ShareLock")


def race(test):
    """A race: on PostgreSQL, with every request committed for the other connections to see."""
    return one_race_at_a_time(on_postgres(pytest.mark.django_db(transaction=True)(test)))


def released_together(token, calls):
    """Runs each (method, path, body) in a thread of its own, all released at once, signed in with
    `token`.

    Gives back (status, body) per call, in the order of `calls`: the body decoded where it is JSON,
    else its text.
    """
    barrier = threading.Barrier(len(calls), timeout=60)
    answers = [None] * len(calls)

    def run(index, method, path, body):
        client = APIClient(raise_request_exception=False)
        client.credentials(HTTP_AUTHORIZATION="Token " + token)
        try:
            barrier.wait()
            response = getattr(client, method)(path, body, format="json")
            text = response.content.decode(errors="replace")
            answers[index] = (response.status_code, response.json() if _is_json(response) else text)
        finally:
            connections.close_all()

    threads = [threading.Thread(target=run, args=(index, *call)) for index, call in enumerate(calls)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return answers


def _is_json(response):
    return response.get("Content-Type", "").startswith("application/json")


def no_database_text(answers):
    for status, body in answers:
        assert not any(word in str(body) for word in DATABASE_WORDS), (status, body)
