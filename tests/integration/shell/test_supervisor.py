"""The program comes back by itself: its supervisor starts the host again after a crash, also
one that the engine's process launcher causes when a web process dies as it starts or after it
could not write its line, and on a display that comes back; it ends with the host on the user's
end signal, or when a newer start holds the instance while its display is gone."""

import os
import re
import signal
import sys
import time
import unittest

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
from ctest_main import main  # noqa: E402
from host import (Host, TestDisplay, child_pids, end_leftovers, open_player_page,  # noqa: E402
                  running, wait_until)
from processes import process_role  # noqa: E402
from timing import HOST_RESTART_SEC, within  # noqa: E402

RESTART_LINE = re.compile(r"tessaryn: the host ended (by signal SIG[A-Z]+ \(\d+\)|with exit code \d+)"
                          r"; it starts again in \d+ s")
WEB_PROCESS_LINE = re.compile(r"tessaryn: the web process of player-[01] ended unexpectedly; "
                              r"its page is loaded again( in \d+ s)?")
NO_DISPLAY_LINE = re.compile(r"tessaryn: the host found no display; it starts again in (\d+) s")
NOT_STARTED_AGAIN_LINE = "tessaryn: the host found no display; it is not started again"
# How long new web processes are killed as they appear, and how long the program then has to
# come back by design: the supervisor's and the pages' back-off waits double up to a minute.
STORM_SEC = 10
BACK_AFTER_STORM_SEC = 60
# A restarted X server is back a few seconds after it stopped; the supervisor's starts come 1,
# 3, 7 and 15 s after the host lost it, the later ones finding it.
DISPLAY_BACK_SEC = 15
# The supervisor's waits between the starts that find no display, the usual back-off: the last
# start comes 122 s after the first, past the two minutes the display may stay away.
NO_DISPLAY_WAITS = [2, 4, 8, 16, 32, 60]
# A wait of the supervisor between two starts that find no display (its third), long enough for
# a newer start of the program to take the instance while nothing runs.
NEWER_START_ROOM_SEC = NO_DISPLAY_WAITS[2]


def restart_lines(host):
    return [line for line in host.errors().splitlines() if line.startswith("tessaryn: the host ")]


def crash(pid, signal_number):
    """Ends `pid` with `signal_number` as a fault would. The engine's fault handler takes a
    first SIGSEGV that is not its own as handled and leaves the default action in place, where
    a real fault would strike again: send it again until the process is gone."""
    deadline = time.time() + within()
    while running(pid) and time.time() < deadline:
        try:
            os.kill(pid, signal_number)
        except ProcessLookupError:
            break
        time.sleep(0.5)


def web_processes(pid):
    return [child for child in child_pids(pid) if process_role(child) == "web"]


def program_tree(supervisor):
    """The host's own process now (or None) and its children by name, from one pass over
    /proc, so that a new web process is seen within a few milliseconds."""
    parents, names = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as stat:
                text = stat.read()
        except OSError:
            continue
        fields = text.rsplit(")", 1)[1].split()
        if fields[0] != "Z":
            parents[int(entry)] = int(fields[1])
            names[int(entry)] = text[text.index("(") + 1:text.rindex(")")]
    host = next((pid for pid, parent in parents.items() if parent == supervisor), None)
    children = {pid: names[pid] for pid, parent in parents.items() if host and parent == host}
    return host, children


def with_helpers(pid):
    return [pid, *child_pids(pid)] if pid else []


def pipe_without_reader():
    reader, writer = os.pipe()
    os.close(reader)
    return writer


def full_disk():
    return os.open("/dev/full", os.O_WRONLY)


class Supervisor(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A launcher that ignores SIGINT (a background job, say) would pass that on to the
        # program, which then keeps it ignored for the host, as nohup would want.
        signal.signal(signal.SIGINT, signal.default_int_handler)
        cls.display = TestDisplay().__enter__()
        cls.addClassCleanup(cls.display.__exit__, None, None, None)

    def test_a_crashed_host_is_back_with_its_windows_and_its_store(self):
        with Host(self.display) as host:
            page = open_player_page(self, host, 0)
            stored = page.evaluate("desktopHost.core.invoke('secure_set',"
                                   " {key: 'tessaryn.device_id', value: 'before-the-crash'})")
            self.assertTrue(stored["ok"], stored)
            page.close()
            crashed = host.host_pid()
            self.addCleanup(end_leftovers, with_helpers(crashed))

            crash(crashed, signal.SIGSEGV)
            host.wait_for_windows(2, timeout=within(HOST_RESTART_SEC))
            self.assertNotIn(host.host_pid(), (None, crashed))
            self.assertEqual(restart_lines(host), [
                "tessaryn: the host ended by signal SIGSEGV (11); it starts again in 1 s"])
            page = open_player_page(self, host, 1)
            self.assertEqual(page.evaluate("desktopHost.core.invoke('secure_get',"
                                           " {key: 'tessaryn.device_id'})"),
                             {"ok": True, "value": "before-the-crash"})
            page.close()
            # Still the one instance: a later launch hands over to the new host.
            code, errors = host.launch_again()
            self.assertEqual(code, 0, errors)
            self.assertEqual(len(host.player_windows()), 2)
            self.assertTrue(running(host.process.pid))

    def test_web_processes_that_die_as_they_start_do_not_leave_the_wall_dark(self):
        with Host(self.display) as host:
            host.wait_for_windows(2)
            hosts, helpers, killed = set(), set(), set()
            self.addCleanup(lambda: end_leftovers(sorted(hosts | helpers)))
            deadline = time.time() + STORM_SEC
            while time.time() < deadline:
                current, children = program_tree(host.process.pid)
                if current is None:
                    time.sleep(0.005)
                    continue
                hosts.add(current)
                helpers.update(children)
                for pid, name in children.items():
                    if name.startswith("WebKitWebProces") and pid not in killed:
                        try:
                            os.kill(pid, signal.SIGKILL)
                        except ProcessLookupError:
                            pass
                        killed.add(pid)
            self.assertTrue(killed)

            host.wait_for_windows(2, timeout=within(BACK_AFTER_STORM_SEC))
            # A page still waiting to be loaded again is listed by the inspector, but never
            # answers there: wait for a web process per window first.
            wait_until(lambda: len(web_processes(host.host_pid())) == 2,
                       within(BACK_AFTER_STORM_SEC), what="a web process per window")
            for monitor in (0, 1):
                open_player_page(self, host, monitor).close()
            self.assertEqual(len(web_processes(host.host_pid())), 2)
            # One line for each host that ended (the one now running is the last seen, or
            # started after the storm), and nothing else from the supervisor.
            lines = restart_lines(host)
            hosts.add(host.host_pid())
            self.assertEqual(len(lines), len(hosts) - 1, host.errors())
            for line in lines:
                self.assertRegex(line, RESTART_LINE)
            for line in host.errors().splitlines():
                if "the web process of" in line:
                    self.assertRegex(line, WEB_PROCESS_LINE)

    def test_the_users_end_signal_ends_the_program_and_its_host(self):
        for signal_number in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal.Signals(signal_number).name), Host(self.display) as host:
                host.wait_for_windows(2)
                started = host.host_pid()
                host.process.send_signal(signal_number)
                self.assertEqual(host.process.wait(timeout=within()), -signal_number)
                wait_until(lambda: not running(started), within(), what="the host to end")
                self.assertEqual(restart_lines(host), [])

    def test_a_host_is_started_again_when_standard_error_takes_no_lines(self):
        for name, open_stderr in (("a pipe whose reader has gone", pipe_without_reader),
                                  ("a full disk", full_disk)):
            stderr = open_stderr()
            with self.subTest(name), Host(self.display, stderr=stderr) as host:
                os.close(stderr)
                host.wait_for_windows(2)
                crashed = host.host_pid()
                self.addCleanup(end_leftovers, with_helpers(crashed))

                crash(crashed, signal.SIGSEGV)
                host.wait_for_windows(2, timeout=within(HOST_RESTART_SEC))
                self.assertNotIn(host.host_pid(), (None, crashed))
                self.assertIsNone(host.process.poll())

    def test_the_wall_comes_back_when_the_x_server_restarts(self):
        display = TestDisplay().__enter__()
        self.addCleanup(display.__exit__, None, None, None)
        with Host(display) as host:
            host.wait_for_windows(2)
            started = host.host_pid()
            self.addCleanup(end_leftovers, with_helpers(started))

            display.stop_server()
            time.sleep(3)
            display.start_server_again()
            host.wait_for_windows(2, timeout=within(DISPLAY_BACK_SEC))
            self.assertNotIn(host.host_pid(), (None, started))
            self.assertIsNone(host.process.poll())
            # The host that lost its connection ended with a failure (or a signal); those
            # started while the server was away found no display.
            lines = restart_lines(host)
            self.assertGreaterEqual(len(lines), 2, host.errors())
            self.assertRegex(lines[0], RESTART_LINE)
            for line in lines[1:]:
                self.assertRegex(line, NO_DISPLAY_LINE)

    def test_the_program_ends_when_its_display_stays_away_past_the_bound(self):
        display = TestDisplay().__enter__()
        self.addCleanup(display.__exit__, None, None, None)
        with Host(display) as host:
            host.wait_for_windows(2)
            started = host.host_pid()
            self.addCleanup(end_leftovers, with_helpers(started))

            display.stop_server()
            code = host.process.wait(timeout=within(HOST_RESTART_SEC + sum(NO_DISPLAY_WAITS)))
            self.assertEqual(code, 69, host.errors())
            lines = restart_lines(host)
            self.assertRegex(lines[0], RESTART_LINE)
            # Every start until the bound found no display and waited longer than the one
            # before; the first start past the bound ends the program.
            self.assertEqual(lines[1:], [
                *(f"tessaryn: the host found no display; it starts again in {wait} s"
                  for wait in NO_DISPLAY_WAITS),
                NOT_STARTED_AGAIN_LINE])

    def test_a_start_at_the_next_login_ends_the_program_whose_display_is_gone(self):
        old_display = TestDisplay().__enter__()
        self.addCleanup(old_display.__exit__, None, None, None)
        new_display = TestDisplay().__enter__()
        self.addCleanup(new_display.__exit__, None, None, None)
        with Host(old_display) as old:
            old.wait_for_windows(2)
            started = old.host_pid()
            self.addCleanup(end_leftovers, with_helpers(started))

            old_display.stop_server()
            # The old program keeps starting its host, which finds no display; the next
            # login's start comes while it waits.

            def waiting_long_enough():
                return any(int(match.group(1)) >= NEWER_START_ROOM_SEC
                           for match in map(NO_DISPLAY_LINE.fullmatch, restart_lines(old))
                           if match)
            wait_until(waiting_long_enough, within(HOST_RESTART_SEC + sum(NO_DISPLAY_WAITS[:2])),
                       what="a long wait between starts that find no display")
            with Host(new_display, home=old.home) as new:
                new.wait_for_windows(2)
                # The old program's next host hands over to the newer one and ends with 0, and
                # its supervisor with it.
                self.assertEqual(old.process.wait(timeout=within(NEWER_START_ROOM_SEC)), 0,
                                 old.errors())
                self.assertNotIn(NOT_STARTED_AGAIN_LINE, old.errors())
                self.assertTrue(new.alive())
                self.assertEqual(len(new.player_windows()), 2)

if __name__ == "__main__":
    main()
