"""A display that goes away and comes back is used again: the supervisor starts a host that
found no display again while the display has been missing for less than its bound, then ends;
a newer start that holds the instance meanwhile ends the old program."""

import contextlib
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
from ctest_main import main  # noqa: E402
from host import Host, TestDisplay, child_pids, end_leftovers, wait_until  # noqa: E402
from timing import HOST_RESTART_SEC, within  # noqa: E402

RESTART_LINE = re.compile(r"tessaryn: the host ended (by signal SIG[A-Z]+ \(\d+\)|with exit code \d+)"
                          r"; it starts again in \d+ s")
NO_DISPLAY_LINE = re.compile(r"tessaryn: the host found no display; it starts again in (\d+) s")
NOT_STARTED_AGAIN_LINE = "tessaryn: the host found no display; it is not started again"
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


def with_helpers(pid):
    return [pid, *child_pids(pid)] if pid else []


class DisplayReturn(unittest.TestCase):
    def display_of_its_own(self):
        display = TestDisplay().__enter__()
        self.addCleanup(display.__exit__, None, None, None)
        return display

    @contextlib.contextmanager
    def wall_whose_x_server_stops(self, display):
        """The program with its windows on `display`, whose X server is then stopped; yields
        the program and the pid of the host that had the windows."""
        with Host(display) as host:
            host.wait_for_windows(2)
            started = host.host_pid()
            self.addCleanup(end_leftovers, with_helpers(started))
            display.stop_server()
            yield host, started

    def test_the_wall_comes_back_when_the_x_server_restarts(self):
        display = self.display_of_its_own()
        with self.wall_whose_x_server_stops(display) as (host, started):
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
        with self.wall_whose_x_server_stops(self.display_of_its_own()) as (host, _):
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
        new_display = self.display_of_its_own()
        with self.wall_whose_x_server_stops(self.display_of_its_own()) as (old, _):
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
