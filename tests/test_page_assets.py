"""The administration page's build: precompressed assets served compressed, no inline script; and
the demo's printout names the port it is served on."""

import gzip
import io
import re

import pytest
from django.core.management import call_command

from orbalt.admin2_urls import INDEX

ASSETS = INDEX.parent / "assets"


def text_assets():
    return sorted(
        path for path in ASSETS.iterdir() if path.suffix in (".js", ".css", ".svg") and path.stat().st_size >= 1024
    )


def test_every_text_asset_has_its_compressed_forms():
    assets = text_assets()
    assert len(assets) > 5
    for path in assets:
        assert gzip.decompress(path.with_name(path.name + ".gz").read_bytes()) == path.read_bytes(), path
        assert path.with_name(path.name + ".br").stat().st_size < path.stat().st_size, path


@pytest.mark.parametrize("encoding", ["br", "gzip"])
def test_assets_are_served_compressed(client, transactional_db, encoding):
    script = re.search(r'src="(/static/admin2/assets/index-[^"]+\.js)"', INDEX.read_text()).group(1)
    answer = client.get(script, HTTP_ACCEPT_ENCODING="%s, deflate" % encoding)
    assert answer.status_code == 200
    assert answer["Content-Encoding"] == encoding
    assert "Accept-Encoding" in answer["Vary"]
    body = b"".join(answer.streaming_content)
    raw = (ASSETS / script.rsplit("/", 1)[1]).read_bytes()
    assert len(body) < len(raw) / 2
    if encoding == "gzip":
        assert gzip.decompress(body) == raw
    plain = client.get(script)
    assert "Content-Encoding" not in plain and b"".join(plain.streaming_content) == raw


def test_the_page_has_no_inline_script_nor_eval():
    page = INDEX.read_text()
    scripts = re.findall(r"<script\b[^>]*>(.*?)</script>", page, re.S)
    assert scripts and all(body.strip() == "" for body in scripts)
    assert all("src=" in tag for tag in re.findall(r"<script\b[^>]*>", page))
    # the boot script comes first and does not wait for the styles
    assert re.search(r"<head>\s*<script type=\"module\" async[^>]*boot-", page)
    for path in ASSETS.glob("*.js"):
        code = path.read_text()
        assert "eval(" not in code and "new Function" not in code, path


def test_the_demo_prints_the_port_it_is_served_on(transactional_db, monkeypatch):
    monkeypatch.setenv("BROKER_DEMO_ADMIN_PASSWORD", "admin-pass-1")
    out = io.StringIO()
    call_command("demo_data", "--port", "8123", stdout=out)
    assert "http://127.0.0.1:8123/api/auth/login" in out.getvalue()
    assert ":8000" not in out.getvalue()
