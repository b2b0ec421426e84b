"""The health route of load balancers."""

import os
import socket
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request
from pathlib import Path

import pytest
from rest_framework.test import APIClient

HOST = Path(__file__).resolve().parent.parent / "host"
URL = "/api/health/"


def test_healthy_without_sign_in_even_with_a_bad_token(db):
    for client in (APIClient(), APIClient(HTTP_AUTHORIZATION="Token not-a-token")):
        response = client.get(URL)
        assert response.status_code == 200 and response.json() == {"status": "ok"}
        assert response["Cache-Control"] == "no-store"
    assert APIClient().head(URL).status_code == 200


def test_asked_often_it_is_never_throttled(db):
    client = APIClient(REMOTE_ADDR="192.0.2.9")
    assert {client.get(URL).status_code for _ in range(40)} == {200}


def test_answers_plain_http_when_everything_else_is_redirected_to_https(db, settings):
    settings.SECURE_SSL_REDIRECT = True
    client = APIClient()
    assert client.get("/api/schema/").status_code == 301
    assert client.get(URL).status_code == 200


# ---- a served instance whose database goes away and comes back ------------------------------


class Cable:
    """A TCP relay to the database that can be pulled out (connections cut, new ones refused) and put back."""

    def __init__(self, target):
        self.target = target
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.plugged = True
        self.links = []
        self.lock = threading.Lock()
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            if not self.plugged:
                client.close()
                continue
            server = socket.create_connection(self.target)
            with self.lock:
                self.links += [client, server]
            for source, sink in ((client, server), (server, client)):
                threading.Thread(target=self.pump, args=(source, sink), daemon=True).start()

    @staticmethod
    def pump(source, sink):
        try:
            while data := source.recv(65536):
                sink.sendall(data)
        except OSError:
            pass
        finally:
            for end in (source, sink):
                try:
                    end.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    def pull(self):
        self.plugged = False
        with self.lock:
            for link in self.links:
                try:
                    link.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            self.links = []

    def plug(self):
        self.plugged = True

    def close(self):
        self.pull()
        self.listener.close()


def postgres_reachable():
    try:
        socket.create_connection(("127.0.0.1", 5432), timeout=1).close()
        return True
    except OSError:
        return False


def health(base):
    try:
        with urllib.request.urlopen(base + URL, timeout=10) as answer:
            return answer.status, answer.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.read().decode()


def wait_until_serving(base, server, log):
    """Waits for the first answer from `base`; fails with the server's log if it stops or never answers."""
    for _ in range(150):
        if server.poll() is not None:
            break
        try:
            return health(base)
        # (A worker still starting may take the connection and not answer in time: TimeoutError.)
        except (urllib.error.URLError, ConnectionError, TimeoutError):
            time.sleep(0.1)
    log.seek(0)
    pytest.fail("gunicorn did not start serving:\n" + log.read())


@pytest.fixture
def served_through_cable(tmp_path):
    """gunicorn serving the application, its PostgreSQL reached through a Cable."""
    if not postgres_reachable():
        if os.environ.get("CI"):
            pytest.fail("PostgreSQL is not running on 127.0.0.1:5432")
        pytest.skip("PostgreSQL is not running on 127.0.0.1:5432")
    cable = Cable(("127.0.0.1", 5432))
    # gunicorn is handed a socket already listening, so that no other test takes its port meanwhile.
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]
    env = {
        **os.environ,
        "DATABASE_URL": "postgres://postgres@127.0.0.1:%d/postgres?connect_timeout=3" % cable.port,
        "DJANGO_SECRET_KEY": "x" * 50,
        "BROKER_VAR_DIR": str(tmp_path),
    }
    log = open(tmp_path / "gunicorn.log", "w+")
    server = subprocess.Popen(
        [sys.executable, "-m", "gunicorn", "broker.wsgi", "--workers", "1", "--bind", "fd://%d" % listener.fileno()],
        cwd=HOST,
        env=env,
        stdout=log,
        stderr=subprocess.STDOUT,
        pass_fds=[listener.fileno()],
    )
    listener.close()
    base = "http://127.0.0.1:%d" % port
    try:
        wait_until_serving(base, server, log)
        yield base, cable, log
    finally:
        server.terminate()
        server.wait(timeout=30)
        cable.close()
        log.close()


def test_503_while_the_database_is_unreachable_and_200_again_after(served_through_cable):
    base, cable, log = served_through_cable
    assert health(base) == (200, '{"status":"ok"}')
    cable.pull()
    assert health(base) == (503, '{"status":"unavailable"}')
    assert health(base) == (503, '{"status":"unavailable"}')
    cable.plug()
    assert health(base) == (200, '{"status":"ok"}')
    log.seek(0)
    assert "health check: the database is unreachable" in log.read()
