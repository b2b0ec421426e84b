"""The administration page: its gzip size, and the time to the dashboard's first render.

Serves the demo data from a throw-away SQLite database with gunicorn on a free loopback port,
then opens the dashboard in headless Chromium (Playwright, Debian's /usr/bin/chromium) a few
times, each in a fresh browser context (nothing cached), and prints the median time from the
start of the navigation until the four cards and the chart are painted, and the bytes that came
over the wire until then. The moment is the browser's own: the dashboard marks its card counts and
the chart's total for Element Timing, and a PerformanceObserver set up before the page's scripts
notes the paint that completes the first screen (the bench then only collects it), so no polling
interval adds to the figure. With --throttle the link is slowed as a poor mobile one is
(Chromium's own network emulation: 400 kbit/s each way, 400 ms of latency a request). It also
prints the bytes of the first screen's files (those index.html names), raw and Brotli.

    .venv/bin/python bench/frontend_timing.py [--runs 7] [--throttle]
"""

import argparse
import gzip
import json
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
BUILD = ROOT / "host" / "orbalt" / "static" / "admin2"
PASSWORD = "bench-admin-password"


def page_sizes():
    """Raw and gzip bytes of the page's text assets (index, scripts, styles), and the fonts' bytes."""
    raw = packed = fonts = 0
    for path in BUILD.rglob("*"):
        if not path.is_file() or path.suffix in (".gz", ".br"):
            continue
        data = path.read_bytes()
        if path.suffix in (".html", ".js", ".css", ".svg"):
            raw += len(data)
            packed += len(gzip.compress(data, 9))
        elif path.suffix == ".woff2":
            fonts += len(data)
    return raw, packed, fonts


def first_screen_sizes():
    """Raw and Brotli bytes of each file that index.html names (the first screen's code and styles)."""
    import re

    index = (BUILD / "index.html").read_text()
    sizes = {}
    for name in re.findall(r'(?:src|href)="/static/admin2/(assets/[^"]+)"', index):
        path = BUILD / name
        brotli = path.with_name(path.name + ".br")
        sizes[name] = (path.stat().st_size, brotli.stat().st_size if brotli.exists() else path.stat().st_size)
    return sizes


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_until_up(url, seconds=30):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            urllib.request.urlopen(url, timeout=2)
            return
        except OSError:
            time.sleep(0.2)
    raise SystemExit("the server did not start")


def sign_in(base):
    body = json.dumps({"domain": "Operators", "username": "admin", "password": PASSWORD}).encode()
    request = urllib.request.Request(
        base + "/api/auth/login", data=body, headers={"Content-Type": "application/json"}, method="POST"
    )
    return json.load(urllib.request.urlopen(request))["token"]


# Set up in every new document before its own scripts: notes the paint time of the first frame in
# which the four card counts and the chart's total (the dashboard's Element Timing marks) are drawn.
FIRST_RENDER_OBSERVER = """
(() => {
  const painted = { 'dashboard-card': 0, 'dashboard-chart': 0 };
  let latest = 0;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) {
      if (!(entry.identifier in painted)) continue;
      painted[entry.identifier] += 1;
      latest = Math.max(latest, entry.renderTime || entry.loadTime);
    }
    if (window.__firstRender === undefined && painted['dashboard-card'] >= 4 && painted['dashboard-chart'] >= 1) {
      window.__firstRender = latest;
    }
  }).observe({ type: 'element', buffered: true });
})();
"""


def first_render_moment(page, seconds=120):
    """The moment the observer noted, once it has noted one."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        moment = page.evaluate("window.__firstRender ?? null")
        if moment is not None:
            return moment
        page.wait_for_timeout(50)
    raise SystemExit("the dashboard was not drawn within %d s" % seconds)


# A slow link: 400 kbit/s down and up, 400 ms added to every request.
SLOW_LINK = {"offline": False, "latency": 400, "downloadThroughput": 400_000 / 8, "uploadThroughput": 400_000 / 8}


def first_render_times(base, token, runs, throttle=False):
    from playwright.sync_api import sync_playwright

    chromium = os.environ.get("BROKER_CHROMIUM") or shutil.which("chromium")
    args = ["--no-sandbox"] if os.geteuid() == 0 else []
    times, transferred = [], []
    with sync_playwright() as playwright:
        browser = playwright.chromium.launch(executable_path=chromium, headless=True, args=args)
        for _ in range(runs):
            context = browser.new_context()
            context.add_init_script("sessionStorage.setItem('admin2.token', %s)" % json.dumps(token))
            context.add_init_script(FIRST_RENDER_OBSERVER)
            page = context.new_page()
            if throttle:
                cdp = context.new_cdp_session(page)
                cdp.send("Network.enable")
                cdp.send("Network.emulateNetworkConditions", SLOW_LINK)
            page.goto(base + "/admin2/", wait_until="commit")
            times.append(first_render_moment(page))
            transferred.append(
                page.evaluate(
                    "performance.getEntriesByType('navigation').concat(performance.getEntriesByType('resource'))"
                    ".reduce((sum, entry) => sum + entry.transferSize, 0)"
                )
            )
            context.close()
        browser.close()
    return times, transferred


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--throttle", action="store_true", help="on a slow link (400 kbit/s, 400 ms)")
    options = parser.parse_args()
    if not (BUILD / "index.html").exists():
        raise SystemExit("the front end is not built: make build")

    raw, packed, fonts = page_sizes()
    print(
        "page: %.0f KiB of index, scripts and styles, %.0f KiB gzip; fonts %.0f KiB (woff2)"
        % (raw / 1024, packed / 1024, fonts / 1024)
    )
    first = first_screen_sizes()
    files = ", ".join(
        "%s %.1f / %.1f KiB" % (Path(name).name, raw / 1024, br / 1024) for name, (raw, br) in first.items()
    )
    print(
        "first screen's files (raw / Brotli): %s; %.1f / %.1f KiB in all"
        % (files, sum(raw for raw, _ in first.values()) / 1024, sum(br for _, br in first.values()) / 1024)
    )

    with tempfile.TemporaryDirectory() as var:
        env = dict(os.environ, BROKER_VAR_DIR=var, BROKER_DEMO_ADMIN_PASSWORD=PASSWORD, PYTHONPATH=str(ROOT / "host"))
        env.pop("DATABASE_URL", None)
        manage = [sys.executable, str(ROOT / "host" / "manage.py")]
        subprocess.run([*manage, "migrate", "--no-input", "-v0"], env=env, check=True)
        subprocess.run([*manage, "demo_data"], env=env, check=True, stdout=subprocess.DEVNULL)
        port = free_port()
        gunicorn = Path(sys.executable).with_name("gunicorn")
        server = subprocess.Popen(
            [str(gunicorn), "broker.wsgi", "--workers", "2", "--bind", "127.0.0.1:%d" % port],
            env=env,
            cwd=ROOT / "host",
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        try:
            base = "http://127.0.0.1:%d" % port
            wait_until_up(base + "/admin2/")
            times, transferred = first_render_times(base, sign_in(base), options.runs, options.throttle)
        finally:
            server.terminate()
            server.wait(10)
    link = "on a 400 kbit/s, 400 ms link" if options.throttle else "on loopback"
    print(
        "dashboard first render on the demo data %s (%d runs, fresh context each): median %.0f ms, min %.0f, max %.0f;"
        " %.0f KiB over the wire until then"
        % (link, len(times), statistics.median(times), min(times), max(times), statistics.median(transferred) / 1024)
    )


if __name__ == "__main__":
    main()
