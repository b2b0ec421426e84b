"""gunicorn's own refusals (too long a request line, too large a header) answer JSON, from a real gunicorn."""

import json
import os
import re
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest

HOST = Path(__file__).resolve().parent.parent / "host"


@pytest.fixture(scope="module")
def gunicorn(tmp_path_factory):
    """The application served by gunicorn with the broker's configuration, on a port the system chose."""
    folder = tmp_path_factory.mktemp("gunicorn")
    env = {**os.environ, "DJANGO_SECRET_KEY": "x" * 50, "BROKER_VAR_DIR": str(folder)}
    env.pop("DATABASE_URL", None)
    log_path = folder / "gunicorn.log"
    with open(log_path, "w") as log:
        server = subprocess.Popen(
            [sys.executable, "-m", "gunicorn", "broker.wsgi", "-c", "python:broker.gunicorn_conf"]
            + ["--workers", "1", "--bind", "127.0.0.1:0"],
            cwd=HOST,
            env=env,
            stdout=log,
            stderr=subprocess.STDOUT,
        )
    try:
        yield ("127.0.0.1", listening_port(log_path, server))
    finally:
        server.terminate()
        server.wait(timeout=30)


def listening_port(log_path, server):
    for _ in range(300):
        found = re.search(r"Listening at: http://127\.0\.0\.1:(\d+)", log_path.read_text())
        if found and "Booting worker" in log_path.read_text():
            return int(found.group(1))
        if server.poll() is not None:
            break
        time.sleep(0.1)
    pytest.fail("gunicorn did not start:\n" + log_path.read_text())


def exchange(address, request):
    """Sends raw bytes, gives back the status, the headers (lower-case names) and the body."""
    with socket.create_connection(address, timeout=30) as connection:
        connection.sendall(request)
        answer = b""
        while chunk := connection.recv(65536):
            answer += chunk
    head, _, body = answer.partition(b"\r\n\r\n")
    status_line, *fields = head.decode("latin-1").split("\r\n")
    headers = dict((name.lower(), value.strip()) for name, value in (field.split(":", 1) for field in fields))
    return int(status_line.split()[1]), headers, body


def request(path="/api/health/", *fields):
    lines = ["GET %s HTTP/1.1" % path, "Host: 127.0.0.1", "Connection: close", *fields]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1")


@pytest.mark.parametrize(
    "raw, status, says",
    [
        (request("/api/webui/" + "a" * 5000), 414, "URI Too Long: Request Line is too large (5024 > 4094)"),
        (request("/api/health/", "X-Filler: " + "b" * 9000), 431, "Request Header Fields Too Large"),
        (request("/api/health/", *("X-Field-%d: c" % n for n in range(101))), 431, "Request Header Fields Too Large"),
        (b"GET /<script> HTTP/9.9\r\n\r\n", 400, "Bad Request"),
    ],
    ids=["request line", "header field", "header fields", "bad request"],
)
def test_gunicorns_own_refusals_answer_json(gunicorn, raw, status, says):
    answered, headers, body = exchange(gunicorn, raw)
    assert answered == status
    assert headers["content-type"] == "application/json"
    assert int(headers["content-length"]) == len(body)
    assert json.loads(body)["detail"].startswith(says)


def test_requests_within_the_limits_reach_the_application(gunicorn):
    status, headers, body = exchange(gunicorn, request("/api/webui/" + "a" * 4000, "X-Filler: " + "b" * 8000))
    assert (status, headers["content-type"]) == (404, "application/json")
    assert set(json.loads(body)) == {"detail"}
