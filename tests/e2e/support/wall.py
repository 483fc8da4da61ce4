"""One scenario's whole wall: the service stack, the two-monitor test display and the real host
in a home of the scenario's own, read from outside the way an operator and the service see
them: what each monitor shows, what the double and the broker received, what the pages logged
and what the host wrote to standard error.

    wall = Wall().start()
    try:
        wall.wait_for_pairing_screens()
        device_id = wall.pair(bundle)
        wall.wait_for_colours({0: "d62828", 1: "1d4ed8"})
        wall.assert_clean(test)
    finally:
        wall.close()

Everything it starts (broker, display, host and the host's helpers) it ends by pid in `close`.
"""

import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

import inspector
from host import TestDisplay, wait_until
from screen import Screenshot, close_to, grab_png, monitors as display_monitors
from service import PLAYER_ORIGIN
from stack import ServiceStack
from timing import UNVEILED_AFTER_CLAIM_SEC, within
from trusted_host import skip_unless_launchable
from xsampling import ColourSampler

# The pairing screen, the idle screen and the overlay's veil all sit on night-950; a medium of
# the test media is never this dark anywhere.
DARK_LIMIT = 0x30
# What the host writes on a healthy run of a scenario: the file-mode store (no session bus in
# tests) and the self-update switch the test launcher sets.
EXPECTED_HOST_LINES = ("tessaryn: keychain unavailable", "tessaryn: self-update disabled")
# What the engine's web processes write on a machine without sound card or session bus.
HOST_NOISE = re.compile(r"^(ALSA lib |AL lib: |libEGL warning: )|Unable to connect to D-Bus")

def is_dark(colour):
    return all(int(colour[i:i + 2], 16) < DARK_LIMIT for i in (0, 2, 4))


def veiled(colour):
    """`colour` seen through the identify overlay's veil (night-950 at 85 %)."""
    return "".join(f"{round(0.85 * v + 0.15 * int(colour[i:i + 2], 16)):02x}"
                   for i, v in ((0, 0x0f), (2, 0x0f), (4, 0x12)))


def probe_point(rect):
    """Where a monitor's colour is read: left of the middle, clear of the identify overlay's
    number, the pairing screen's QR code and the test pattern in the videos' corner."""
    x, y, width, height = rect
    return x + width // 8, y + height // 2


def probe_area(rect):
    """The probe point as a sampler's area of one pixel."""
    return (*probe_point(rect), 1, 1)


def shown_sequence(samples, palette):
    """The media a monitor went through, from its (time, colour) samples: each sample named by
    the medium whose colour it matches ({name: RRGGBB}), blends of a crossfade left out,
    repeats collapsed."""
    names = []
    for _, colour in samples:
        name = next((n for n, c in palette.items() if colour and close_to(colour, c)), None)
        if name is not None and (not names or names[-1] != name):
            names.append(name)
    return names


def dark_samples(samples):
    return [(round(t, 2), c) for t, c in samples if c and is_dark(c)]


def dark_spells(samples):
    """[(start, seconds)] of each stretch of dark samples."""
    spells, start, last = [], None, None
    for t, colour in samples:
        if colour and is_dark(colour):
            start = t if start is None else start
            last = t
        elif start is not None:
            spells.append((round(start, 2), round(last - start, 3)))
            start = None
    if start is not None:
        spells.append((round(start, 2), round(last - start, 3)))
    return spells


class ConsolePage(inspector.Page):
    """An inspector connection that also reads the page's console messages (the engine replays
    those logged before the connection when the console is enabled)."""

    @property
    def console(self):
        return [event["params"]["message"] for event in self.events
                if event.get("method") == "Console.messageAdded"]

    def drain(self, seconds=0.5):
        """Reads what the page sent meanwhile (console messages arrive only while read)."""
        deadline = time.time() + seconds
        try:
            while time.time() < deadline:
                self._receive(deadline)
        except (socket.timeout, TimeoutError):
            pass

    def policy_violations(self):
        self.drain()
        return [m["text"] for m in self.console if m.get("source") == "security"]

    def text(self):
        return self.evaluate("document.body.innerText")["value"]


class Wall:
    def __init__(self, stack=None):
        """A wall on a service stack of its own, or on `stack`, which it then leaves running."""
        self.stack = stack
        self.own_stack = stack is None
        self.display = self.host = None
        self.home = None
        self.pages = {}
        self.console = []  # messages of pages whose connection has ended

    # -- life ----------------------------------------------------------------------------

    def start(self):
        self.home = tempfile.mkdtemp(prefix="tessaryn-wall-")
        try:
            if self.own_stack:
                self.stack = ServiceStack().start()
            self.display = TestDisplay().__enter__()
            self.start_host()
        except BaseException:
            self.close()
            raise
        return self

    def start_host(self):
        """Starts the host in the wall's home (its store, browser storage and media cache
        survive a restart) and waits for its two windows."""
        self.host = self.stack.host(self.display, home=self.home).start()
        self.host.wait_for_windows(len(self.monitors()))
        return self.host

    def stop_host(self):
        try:
            self.forget_pages()
        finally:
            if self.host:
                try:
                    self.host.stop()
                    # Beside the broker's log, so that ctest shows both for a test that failed;
                    # without the sound and session-bus complaints of every web process.
                    if self.host.process:
                        for line in self.host.errors().splitlines():
                            if line.strip() and not HOST_NOISE.search(line):
                                print(f"host: {line}", file=sys.stderr)
                finally:
                    self.host.__exit__(None, None, None)

    def close(self):
        """Ends everything, each part even when an earlier one failed to end."""
        steps = [self.stop_host,
                 lambda: self.display and self.display.__exit__(None, None, None),
                 lambda: self.own_stack and self.stack and self.stack.close(),
                 lambda: self.home and shutil.rmtree(self.home, ignore_errors=True)]
        failure = None
        for step in steps:
            try:
                step()
            except Exception as error:  # noqa: BLE001 - the rest must still end
                failure = failure or error
        if failure:
            raise failure

    @property
    def service(self):
        return self.stack.service

    @property
    def broker(self):
        return self.stack.broker

    # -- what the monitors show ----------------------------------------------------------

    def monitors(self):
        return display_monitors(self.display) if self.display else []

    def colours(self):
        """The colour each monitor shows at its probe point."""
        shot = Screenshot(self.display)
        return [shot.pixel(*probe_point(rect)) for rect in shot.monitors]

    def wait_for_colours(self, wanted, timeout=within(), what=None, tolerance=40):
        """Waits until every monitor named in `wanted` ({monitor: RRGGBB}) shows its colour."""
        def shown():
            colours = self.colours()
            ok = all(m < len(colours) and close_to(colours[m], c, tolerance)
                     for m, c in wanted.items())
            return colours if ok else None
        return wait_until(shown, timeout, interval=0.25, what=what or f"monitors showing {wanted}"
                          f" (probe colours)")

    def sampler(self):
        """Samples each monitor's probe point in a loop: `sampler.of(monitor, since)` gives
        its (time, RRGGBB) samples."""
        return ColourSampler(self.display.name, [probe_area(r) for r in self.monitors()])

    def grab(self, monitor, name):
        """A PNG of one monitor in the wall's home, for zbarimg or for a failure report."""
        path = os.path.join(self.home, name)
        grab_png(self.display, self.monitors()[monitor], path)
        return path

    def qr_codes(self, monitor):
        """The QR code texts a monitor shows."""
        done = subprocess.run(["zbarimg", "--quiet", "--raw", self.grab(monitor, "qr.png")],
                              capture_output=True, text=True, timeout=within())
        return [line for line in done.stdout.splitlines() if line]

    # -- the pages -----------------------------------------------------------------------

    def page(self, monitor):
        """The console-keeping inspector connection of a monitor's page, opened once per page
        (a rebuilt window's page gets a new one)."""
        page = self.pages.get(monitor)
        if page is not None:
            try:
                page.evaluate("1")
                return page
            except (OSError, ConnectionError, TimeoutError, RuntimeError):
                self.forget_page(monitor)
        page = inspector.open_loaded_page(self.host.inspector_port,
                                          inspector.player_page_url(monitor), kind=ConsolePage)
        self.pages[monitor] = page
        page.call("Console.enable", {})
        return page

    def forget_page(self, monitor):
        page = self.pages.pop(monitor, None)
        if page is not None:
            self.console += page.console
            try:
                page.close()
            except OSError:
                pass

    def forget_pages(self):
        for monitor in list(self.pages):
            self.forget_page(monitor)

    def cached_media(self, monitor=0):
        """The URLs in the player's media cache, as a page of the host sees them."""
        return self.page(monitor).evaluate(
            "caches.open('tessaryn-media-v1').then(c => c.keys())"
            ".then(keys => keys.map(k => k.url).sort())")["value"]

    def wait_for_cached(self, urls, timeout=within()):
        wait_until(lambda: set(urls) <= set(self.cached_media()), timeout, interval=0.5,
                   what=f"{urls} in the media cache")

    def wait_for_text(self, monitor, words, timeout=within()):
        return wait_until(lambda: (lambda text: text if words in text else None)(
            self.page(monitor).text()), timeout, interval=0.25,
            what=f"{words!r} on monitor {monitor}")

    # -- the service's side --------------------------------------------------------------

    def offered_pin(self, timeout=within()):
        """The one PIN the double has on offer, once monitor 0 asked for one."""
        return wait_until(lambda: (lambda pins: next(iter(pins)) if len(pins) == 1 else None)(
            self.service.pending_pins()), timeout, what="a PIN on offer")

    def wait_for_pairing_screens(self, timeout=within()):
        """Monitor 0 shows the PIN on offer, as digits and in the QR code of the dashboard's
        pairing link; every other monitor shows the follower's screen. Returns the PIN."""
        pin = self.offered_pin(timeout)
        wait_until(lambda: any(code.endswith(f"/pair?pin={pin}") for code in self.qr_codes(0)),
                   timeout, interval=0.5, what=f"the QR code of PIN {pin} on monitor 0")
        self.wait_for_text(0, "Pairing code " + " ".join(pin), timeout)
        for monitor in range(1, len(self.monitors())):
            self.wait_for_text(monitor, f"This is screen #{monitor}", timeout)
            self.assertion(self.qr_codes(monitor) == [], f"monitor {monitor} shows a QR code")
        return pin

    def pair(self, content, name="Lobby screen", timeout=within()):
        """Claims the PIN on offer (waiting up to `timeout` s for it), as a dashboard user
        would, for a device that will get `content` (a ContentBundle) from its first fetch
        on. Returns the device id."""
        pin = self.offered_pin(timeout)
        # Every device without a bundle of its own gets this one: the first fetch may come
        # before the test could name the device.
        self.service.set_content(None, content)
        return self.service.claim_pin(pin, name=name)

    def pair_and_play(self, content, colours, name="Lobby screen"):
        """Pairs the device for `content` and waits until every monitor shows its colour in
        `colours` ({monitor: RRGGBB}) with the identify overlay of the fresh pairing gone.
        Returns the device id."""
        self.wait_for_pairing_screens()
        device_id = self.pair(content, name)
        self.wait_for_colours(colours, timeout=within(UNVEILED_AFTER_CLAIM_SEC),
                              what="both monitors playing after pairing")
        return device_id

    def heartbeats(self, device_id, since=0.0):
        """The payloads of the device's heartbeats on its status topic, with their arrival
        times: [(time, payload)]."""
        return [(at, body["payload"]) for at, _, body in self.broker.status_messages(device_id)
                if at >= since and isinstance(body, dict) and body.get("type") == "HEARTBEAT"]

    # -- the end of a scenario -----------------------------------------------------------

    @staticmethod
    def assertion(condition, message):
        if not condition:
            raise AssertionError(message)

    def host_lines(self):
        """The host's own standard-error lines that a healthy run does not write."""
        return [line for line in self.host.errors().splitlines()
                if line.startswith("tessaryn: ") and not line.startswith(EXPECTED_HOST_LINES)]

    def assert_clean(self, test):
        """What every scenario ends with: the host runs and wrote nothing unexpected, the
        player kept to the service's contract and was never refused by CORS, and no page that
        the test looked at logged a policy violation."""
        test.assertTrue(self.host.alive(), self.host.errors())
        test.assertEqual(self.host_lines(), [])
        test.assertEqual(self.service.violations, [])
        test.assertEqual([r for r in self.service.cors_refusals if r[0] == PLAYER_ORIGIN], [])
        messages = list(self.console)
        for page in self.pages.values():
            page.drain()
            messages += page.console
        test.assertEqual([m["text"] for m in messages if m.get("source") == "security"], [])


class WallTest(unittest.TestCase):
    """A scenario on a wall of its own, started for each test and ended whatever the test's
    outcome; skipped where the host cannot be launched."""

    def setUp(self):
        skip_unless_launchable()
        self.wall = Wall().start()
        self.addCleanup(self.wall.close)
