"""Swagger UI, rendered by a real headless Chromium, shows the operations' Russian texts."""

import os
import subprocess
import tempfile

import pytest


def rendered_page(chromium, url):
    flags = [
        "--headless",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--virtual-time-budget=15000",
    ]
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        flags.append("--no-sandbox")  # Chromium refuses to start as root otherwise
    with tempfile.TemporaryDirectory() as profile:
        command = [chromium, *flags, "--user-data-dir=" + profile, "--dump-dom", url]
        return subprocess.run(command, capture_output=True, text=True, timeout=120, check=True).stdout


@pytest.mark.django_db(transaction=True)
def test_swagger_ui_renders_the_russian_texts(live_server, chromium_path):
    page = rendered_page(chromium_path, live_server.url + "/api/docs/")
    assert "opblock" in page, "Swagger UI did not render the operations"
    for text in (
        "Список всех доступных групп домена аутентификации.",
        "Получить информацию о группе домена аутентификации.",
        "Получение журнала.",
        "Генерация описания для графического интерфейса",
    ):
        assert text in page
    assert "Authorize" in page
