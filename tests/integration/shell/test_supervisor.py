"""The program comes back by itself: its supervisor starts the host again after a crash, also
one that the engine's process launcher causes when a web process dies as it starts, and after
ending a host that stopped answering; a host whose supervisor is killed hands the wall to a new
one, keeping the wall while no new one takes it, and when it could not write its line; a
stopped tree thawed in any order keeps its host; the program ends with the host on the user's
end signal."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
from ctest_main import main  # noqa: E402
from host import (HOST_BINARY, Host, TestDisplay, child_pids, end_leftovers,  # noqa: E402
                  open_player_page, processes_in_home, running, runs_program, wait_until)
from processes import process_role  # noqa: E402
from timing import HOST_BEAT_SEC, HOST_RESTART_SEC, HOST_SILENCE_SEC, within  # noqa: E402

RESTART_LINE = re.compile(r"tessaryn: the host ended (by signal SIG[A-Z]+ \(\d+\)|with exit code \d+)"
                          r"; it starts again in \d+ s")
WEB_PROCESS_LINE = re.compile(r"tessaryn: the web process of player-[01] ended unexpectedly; "
                              r"its page is loaded again( in \d+ s)?")
STOPPED_ANSWERING_LINE = "tessaryn: the host stopped answering and was ended; it starts again in 1 s"
LOST_SUPERVISOR_LINE = "tessaryn: the host lost its supervisor; a new one takes over"
CANNOT_START_LINE = "tessaryn: a new supervisor cannot be started: "
# A hand-over whose new program did not take the wall is tried again after this long at first.
HAND_OVER_RETRY_SEC = 5
# How long new web processes are killed as they appear, and how long the program then has to
# come back by design: the supervisor's and the pages' back-off waits double up to a minute.
STORM_SEC = 10
BACK_AFTER_STORM_SEC = 60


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


def parent_and_environment(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        with open(f"/proc/{pid}/environ", "rb") as environ:
            entries = environ.read().split(b"\0")
    except OSError:
        return None, []
    return (None if fields[0] == "Z" else int(fields[1])), entries


def supervised_hosts(home, binary=HOST_BINARY):
    """The program's hosts that run with `home` under the supervisor that started them, as
    (host, supervisor) pairs; the supervisor of a host is the parent its environment names."""
    found = []
    for pid in processes_in_home(home):
        if not runs_program(pid, binary):
            continue
        parent, environment = parent_and_environment(pid)
        if parent is not None and f"TESSARYN_SUPERVISOR={parent}".encode() in environment:
            found.append((pid, parent))
    return found


def another_supervised_host(home, other_than, binary=HOST_BINARY):
    """A (host, supervisor) pair of `supervised_hosts` whose host is not `other_than`."""
    pairs = [pair for pair in supervised_hosts(home, binary) if pair[0] != other_than]
    return pairs[0] if pairs else None


def one_or_none(items):
    return items if len(items) == 1 else None


def end_programs(home, binary=HOST_BINARY):
    """Ends the programs that run with `home`, also those the test did not start itself, as
    their user would: with SIGTERM to each supervisor, which passes it on to its host."""
    deadline = time.time() + within()
    while time.time() < deadline and (pairs := supervised_hosts(home, binary)):
        for host, supervisor in pairs:
            try:
                os.kill(supervisor, signal.SIGTERM)
            except ProcessLookupError:
                pass
            end_leftovers([supervisor, *with_helpers(host)], timeout=within())


def supervised_hosts_of(supervisor):
    return [pid for pid in child_pids(supervisor) if runs_program(pid)]


def wall_taken_over(test, host, orphan, binary=HOST_BINARY):
    """Waits until one host runs the wall, under a supervisor of its own, with its windows,
    and the orphaned host `orphan` is gone."""
    wait_until(lambda: not running(orphan), within(), what="the orphaned host to end")
    (new_host, supervisor), = wait_until(lambda: one_or_none(supervised_hosts(host.home, binary)),
                                         within(), what="a single supervised host")
    test.assertNotEqual(new_host, orphan)
    host.wait_for_windows(2)
    return new_host, supervisor


def signal_each(pids, signal_number):
    """Sends `signal_number` to each of `pids` that still runs."""
    for pid in pids:
        try:
            os.kill(pid, signal_number)
        except ProcessLookupError:
            pass


def kill_programs_started_by(parent, binary, until, timeout):
    """Kills every process that `parent` starts running `binary` as soon as it shows, until
    `until` holds (at most `timeout` s): the pids killed."""
    killed = set()
    deadline = time.time() + timeout
    while not until() and time.time() < deadline:
        for pid in child_pids(parent):
            if pid not in killed and runs_program(pid, binary):
                signal_each([pid], signal.SIGKILL)
                killed.add(pid)
        time.sleep(0.005)
    return killed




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

    def orphaned_host(self, binary=HOST_BINARY, before_kill=None):
        """A host running `binary`, with its windows, whose supervisor alone was killed (after
        `before_kill`, if given): the host and the pid of its process, left without a
        supervisor."""
        host = Host(self.display)
        host.binary = binary
        host.__enter__()
        self.addCleanup(host.__exit__, None, None, None)
        host.wait_for_windows(2)
        orphan = host.host_pid()
        self.addCleanup(end_leftovers, with_helpers(orphan))
        if before_kill:
            before_kill()
        host.process.kill()
        host.process.wait()
        self.addCleanup(end_programs, host.home, binary)
        return host, orphan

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

    def test_a_host_that_stops_answering_is_ended_and_started_again(self):
        with Host(self.display) as host:
            host.wait_for_windows(2)
            stopped = host.host_pid()
            self.addCleanup(end_leftovers, with_helpers(stopped))
            # Standing in for a deadlocked main thread: the process is there, its loop is not.
            os.kill(stopped, signal.SIGSTOP)
            since = time.time()
            wait_until(lambda: host.host_pid() not in (None, stopped),
                       within(HOST_SILENCE_SEC + HOST_RESTART_SEC), what="a new host")
            # The last beat may have come a beat before the stop, never more.
            self.assertGreaterEqual(time.time() - since, HOST_SILENCE_SEC - HOST_BEAT_SEC)
            host.wait_for_windows(2)
            self.assertFalse(running(stopped))
            self.assertEqual(restart_lines(host), [STOPPED_ANSWERING_LINE])
            self.assertTrue(running(host.process.pid))

    def test_a_host_whose_supervisor_is_killed_hands_the_wall_to_a_new_one(self):
        host, orphan = self.orphaned_host()

        # The orphan starts the program anew and ends once the new host holds the instance.
        new_host, supervisor = wait_until(lambda: another_supervised_host(host.home, orphan),
                                          within(HOST_BEAT_SEC),
                                          what="a host under a new supervisor")
        wait_until(lambda: not running(orphan), within(), what="the orphaned host to end")
        host.wait_for_windows(2)
        self.assertIn(LOST_SUPERVISOR_LINE, host.errors().splitlines())

        # Supervised again: a crash of the new host is followed by a restart.
        self.addCleanup(end_leftovers, with_helpers(new_host))
        crash(new_host, signal.SIGSEGV)
        wait_until(lambda: [pid for pid in supervised_hosts_of(supervisor) if pid != new_host],
                   within(HOST_RESTART_SEC), what="the crashed host started again")
        host.wait_for_windows(2)
        self.assertEqual(restart_lines(host)[-1],
                         "tessaryn: the host ended by signal SIGSEGV (11); it starts again in 1 s")

    def test_a_launch_while_the_host_is_unsupervised_leaves_it_supervised(self):
        host = Host(self.display).__enter__()
        self.addCleanup(host.__exit__, None, None, None)
        host.wait_for_windows(2)
        orphan = host.host_pid()
        self.addCleanup(end_leftovers, with_helpers(orphan))
        host.process.kill()
        host.process.wait()
        # At once, before the orphan's next beat finds its supervisor gone (mostly): the
        # launch hands over to the orphan and ends, or, when the orphan has given the instance
        # up already, becomes the wall's supervisor itself.
        launch = subprocess.Popen([HOST_BINARY], env=host.env(), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        self.addCleanup(launch.wait)
        self.addCleanup(end_programs, host.home)

        wait_until(lambda: another_supervised_host(host.home, orphan), within(HOST_BEAT_SEC),
                   what="a host under a new supervisor")
        wait_until(lambda: not running(orphan), within(), what="the orphaned host to end")
        # Whichever took the instance, one host runs, supervised, with the windows.
        (_, supervisor), = wait_until(lambda: one_or_none(supervised_hosts(host.home)),
                                      within(), what="a single supervised host")
        host.wait_for_windows(2)
        if supervisor != launch.pid:
            self.assertEqual(launch.wait(timeout=within()), 0)

    def test_a_hand_over_whose_new_program_ends_keeps_the_wall_and_tries_again(self):
        host, orphan = self.orphaned_host()

        # The first program the orphan starts in its place is killed as it appears.
        killed = kill_programs_started_by(orphan, HOST_BINARY,
                                          until=lambda: CANNOT_START_LINE in host.errors(),
                                          timeout=within(HOST_BEAT_SEC))
        self.assertTrue(killed)
        self.assertTrue(running(orphan))
        self.assertEqual(len(host.player_windows()), 2)
        self.assertIn(CANNOT_START_LINE + "the new program ended by signal SIGKILL (9) before its"
                      " host took the instance", host.errors().splitlines())

        # Its next try, a few seconds later, hands the wall over.
        wait_until(lambda: another_supervised_host(host.home, orphan),
                   within(HAND_OVER_RETRY_SEC), what="a host under a new supervisor")
        wall_taken_over(self, host, orphan)

    def test_a_hand_over_whose_program_cannot_start_keeps_the_wall_for_a_later_launch(self):
        folder = tempfile.mkdtemp(prefix="tessaryn-program-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        program = os.path.join(folder, "tessaryn")
        shutil.copy2(HOST_BINARY, program)
        held_open = []

        def write_new_file_in_place():
            # A package manager writing the new file in place of the running one: it cannot be
            # run while it is open for writing.
            shutil.copy2(HOST_BINARY, program + ".new")
            held_open.append(os.open(program + ".new", os.O_WRONLY))
            os.rename(program + ".new", program)
        host, orphan = self.orphaned_host(program, before_kill=write_new_file_in_place)
        self.addCleanup(lambda: [os.close(fd) for fd in held_open])

        wait_until(lambda: CANNOT_START_LINE + "Text file busy (os error 26)" in host.errors(),
                   within(HOST_BEAT_SEC), what="the failed try")
        # The orphan keeps the instance and its windows, and tries again later.
        self.assertTrue(running(orphan))
        self.assertEqual(len(host.player_windows()), 2)
        self.assertEqual(supervised_hosts(host.home, program), [])

        os.close(held_open.pop())
        code, errors = host.launch_again()
        self.assertEqual(code, 0, errors)
        wall_taken_over(self, host, orphan, program)
        self.assertEqual(len(host.player_windows()), 2)

    def test_a_tree_stopped_for_longer_than_the_silence_bound_keeps_its_host(self):
        with Host(self.display) as host:
            host.wait_for_windows(2)
            watched = host.host_pid()
            tree = [host.process.pid, *with_helpers(watched)]
            self.addCleanup(signal_each, tree, signal.SIGCONT)
            signal_each(tree, signal.SIGSTOP)
            time.sleep(HOST_SILENCE_SEC + HOST_BEAT_SEC)
            # The supervisor first, as a terminal's `fg` or a thaw in any order may do.
            signal_each([host.process.pid], signal.SIGCONT)
            time.sleep(HOST_BEAT_SEC / 2)
            signal_each(tree[1:], signal.SIGCONT)

            # Judged again, it beats in time: still the same host, with no restart.
            time.sleep(2 * HOST_BEAT_SEC)
            self.assertEqual(host.host_pid(), watched)
            self.assertEqual(restart_lines(host), [])
            host.wait_for_windows(2)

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
                        signal_each([pid], signal.SIGKILL)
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


if __name__ == "__main__":
    main()
