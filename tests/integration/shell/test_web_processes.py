"""The host's web processes: a page whose process ended (killed, or past its memory limit),
stopped answering or hung before its page loaded is loaded again in a new one, a page that
reloads itself starts in a new one, and every one runs with a malloc arena limit. A network
process that stopped answering is ended and the pages are loaded again."""

import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
from ctest_main import main  # noqa: E402
from host import (Host, TestDisplay, open_player_page, running, wait_for_document,  # noqa: E402
                  wait_until)
from processes import process_role  # noqa: E402
from timing import AT_ONCE, within  # noqa: E402

# The engine looks at a web process's memory this often (its default poll interval).
MEMORY_POLL_SEC = 30
# The host's limit of a web process's own memory.
LIMIT_MIB = 1024
# Large enough to stand out from everything a player page does on its own meanwhile.
BALLAST_MIB = 256
# How long a page's web process may leave the host's question unanswered, and how often the
# host asks.
LIVENESS_SEC = 30 + 5
# How long the host waits before it loads a page whose web process ended again soon after the
# page was last loaded again.
FIRST_RELOAD_WAIT_SEC = 1
# How long a load of a page may take until it commits, and how often the host looks.
LOAD_COMMIT_SEC = 60 + 5
# How long the network process may leave the host's question unanswered, and how often the
# host asks.
NETWORK_LIVENESS_SEC = 30 + 5
# What a player page writes to its storage as it starts.
SAVED_CONFIG_KEY = "tessaryn.runtime_config"


def web_processes(host):
    return [pid for pid in host.children() if process_role(pid) == "web"]


def resident_mib(pid):
    try:
        with open(f"/proc/{pid}/status", encoding="ascii") as status:
            line = next(line for line in status if line.startswith("VmRSS:"))
        return int(line.split()[1]) / 1024
    except (OSError, StopIteration):
        return 0.0


def web_process_of(host, page):
    """The web process that runs `page`: the one that grows when the page fills a large
    buffer (the engine names no page in its processes). The page keeps the buffer."""
    before = {pid: resident_mib(pid) for pid in web_processes(host)}
    page.evaluate(f"(window.ballast = new Uint8Array({BALLAST_MIB} << 20).fill(7)).length")

    def grown():
        bigger = [pid for pid, mib in before.items()
                  if resident_mib(pid) - mib > BALLAST_MIB * 0.75]
        return bigger[0] if len(bigger) == 1 else None
    return wait_until(grown, within(), what="the page's web process to grow")


def environment(pid):
    with open(f"/proc/{pid}/environ", "rb") as environ:
        pairs = [entry.split(b"=", 1) for entry in environ.read().split(b"\0") if b"=" in entry]
    return {name.decode(): value.decode() for name, value in pairs}


def network_processes(host):
    return [pid for pid in host.children() if process_role(pid) == "network"]


def web_process_lines(host):
    return [line for line in host.errors().splitlines() if "web process" in line]


def network_process_lines(host):
    return [line for line in host.errors().splitlines() if "network process" in line]


def stop_the_next_web_process(host, known, timeout):
    """SIGSTOPs the first web process of the host that is not in `known` as soon as it runs the
    engine's web process program (before that it is still a copy of the host, and the host
    waits for it), and returns its pid."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        for pid in web_processes(host):
            if pid not in known:
                os.kill(pid, signal.SIGSTOP)
                return pid
        time.sleep(0.005)
    raise AssertionError(f"no new web process within {timeout} s")


class WebProcesses(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = TestDisplay().__enter__()
        cls.addClassCleanup(cls.display.__exit__, None, None, None)

    def test_a_page_whose_web_process_ended_is_loaded_again_in_a_new_one(self):
        def kill(page, pid):
            os.kill(pid, signal.SIGKILL)

        def stop(page, pid):
            # As stuck as a process whose main thread deadlocked: it neither ends nor answers.
            os.kill(pid, signal.SIGSTOP)

        def outgrow_the_limit(page, pid):
            # With the first buffer, past the 1 GiB at which the engine ends a web process.
            page.evaluate(f"(window.more = new Uint8Array({LIMIT_MIB} << 20).fill(7)).length")
        cases = [
            # name, how the process ends, how long the host may take by design, its line
            ("killed", kill, AT_ONCE, "ended unexpectedly"),
            ("past its memory limit", outgrow_the_limit, MEMORY_POLL_SEC,
             "passed its memory limit"),
            ("stuck", stop, LIVENESS_SEC, "stopped answering and was ended"),
        ]
        for name, end_it, seconds, cause in cases:
            with self.subTest(name), Host(self.display) as host:
                kept = open_player_page(self, host, 0)
                kept.evaluate("window.mark = 'kept'")
                page = open_player_page(self, host, 1)
                ended = web_process_of(host, page)

                end_it(page, ended)
                # The inspector serves one connection per page: this one goes before the next
                # opens.
                page.close()
                wait_until(lambda: web_process_lines(host), within(seconds),
                           what="the host's line")
                self.assertEqual(web_process_lines(host), [
                    f"tessaryn: the web process of player-1 {cause}; its page is loaded again"])
                page = open_player_page(self, host, 1)
                self.assertEqual(page.evaluate("typeof window.ballast")["value"], "undefined")
                self.assertNotIn(ended, web_processes(host))
                # The other monitor's page went on undisturbed.
                self.assertEqual(kept.evaluate("window.mark")["value"], "kept")
                self.assertEqual(len(web_processes(host)), 2)

    def test_a_page_whose_new_web_process_hangs_before_its_page_loads_is_loaded_in_another(self):
        line = ("tessaryn: the web process of player-1 stopped answering and was ended; its page "
                "is loaded again")
        with Host(self.display) as host:
            kept = open_player_page(self, host, 0)
            kept.evaluate("window.mark = 'kept'")
            page = open_player_page(self, host, 1)
            stuck = web_process_of(host, page)
            page.close()
            os.kill(stuck, signal.SIGSTOP)

            # The page's next web process hangs as soon as it starts: its page never commits.
            replacement = stop_the_next_web_process(host, web_processes(host),
                                                    within(LIVENESS_SEC))
            wait_until(lambda: len(web_process_lines(host)) == 2,
                       within(LOAD_COMMIT_SEC), what="the line of the hanging replacement")
            # A replacement that was still starting, ended without the engine's fatal error: the
            # host runs on.
            self.assertTrue(host.alive())
            self.assertFalse(running(stuck))
            wait_until(lambda: not running(replacement) and len(web_processes(host)) == 2,
                       within(FIRST_RELOAD_WAIT_SEC), what="a third web process for the page")
            page = open_player_page(self, host, 1)
            self.assertEqual(page.evaluate("typeof window.ballast")["value"], "undefined")
            self.assertEqual(web_process_lines(host), [line, line])
            self.assertEqual(kept.evaluate("window.mark")["value"], "kept")

    def test_a_page_that_loads_slowly_is_not_cut(self):
        with Host(self.display) as host:
            page = open_player_page(self, host, 1)
            ended = web_process_of(host, page)
            page.close()
            # The replacement starts and is held back well past a liveness answer's limit, but
            # not past a load's.
            os.kill(ended, signal.SIGKILL)
            slow = stop_the_next_web_process(host, web_processes(host), within())
            time.sleep(LIVENESS_SEC + 5)
            os.kill(slow, signal.SIGCONT)
            page = open_player_page(self, host, 1)
            self.assertEqual(page.evaluate("typeof window.ballast")["value"], "undefined")
            self.assertIn(slow, web_processes(host))
            self.assertEqual(web_process_lines(host), [
                "tessaryn: the web process of player-1 ended unexpectedly; its page is loaded "
                "again"])

    def test_a_stopped_network_process_is_ended_and_the_pages_are_loaded_again(self):
        with Host(self.display) as host:
            pages = [open_player_page(self, host, monitor) for monitor in (0, 1)]
            # A page saves its copy of the configuration only once the file was read: wait for
            # it, or the storage read below races the page's own start.
            for page in pages:
                wait_for_document(page, f"localStorage.getItem('{SAVED_CONFIG_KEY}') !== null",
                                  within(), "the page's saved configuration")
            stored = [page.evaluate("JSON.stringify(Object.keys(localStorage))")["value"]
                      for page in pages]
            for page in pages:
                page.evaluate("window.mark = 'before'")
                page.close()
            [stopped] = network_processes(host)
            # As stuck as a network process whose main thread deadlocked: every page waits on it.
            os.kill(stopped, signal.SIGSTOP)

            wait_until(lambda: len(network_process_lines(host)) == 2,
                       within(NETWORK_LIVENESS_SEC), what="the host's lines")
            self.assertEqual(sorted(network_process_lines(host)), [
                f"tessaryn: the network process stopped answering and was ended; the page of "
                f"player-{monitor} is loaded again" for monitor in (0, 1)])
            wait_until(lambda: not running(stopped), within(), what="the stopped process's end")
            for monitor in (0, 1):
                page = open_player_page(self, host, monitor)
                # The inspector may still show the marked document, whose load again is on
                # its way: the new one has no mark.
                wait_for_document(page, "window.mark === undefined && typeof desktopHost === "
                                  "'object'", within(), "the page's document loaded again")
                # The page's storage is served by the engine's new network process.
                self.assertEqual(
                    page.evaluate("JSON.stringify(Object.keys(localStorage))")["value"],
                    stored[monitor])
                page.close()
            self.assertEqual(len(network_processes(host)), 1)
            self.assertTrue(host.alive())
            self.assertEqual(web_process_lines(host), [])

    def test_a_page_whose_web_process_ends_again_soon_is_loaded_again_after_a_wait(self):
        line = "tessaryn: the web process of player-1 ended unexpectedly; its page is loaded again"
        with Host(self.display) as host:
            page = open_player_page(self, host, 1)
            for _ in range(2):
                ended = web_process_of(host, page)
                os.kill(ended, signal.SIGKILL)
                page.close()
                # The inspector keeps listing the page meanwhile, and a connection to it then
                # never answers: wait for the page's new web process first.
                wait_until(lambda: ended not in web_processes(host)
                           and len(web_processes(host)) == 2,
                           within(FIRST_RELOAD_WAIT_SEC), what="a new web process for the page")
                page = open_player_page(self, host, 1)
                self.assertEqual(page.evaluate("typeof window.ballast")["value"], "undefined")
            self.assertEqual(web_process_lines(host),
                             [line, f"{line} in {FIRST_RELOAD_WAIT_SEC} s"])

    def test_a_page_that_reloads_itself_starts_in_a_new_web_process(self):
        with Host(self.display) as host:
            page = open_player_page(self, host, 1)
            old = web_process_of(host, page)

            page.evaluate("setTimeout(() => location.reload(), 200), 0")
            page.close()
            wait_until(lambda: not running(old), within(), what="the old web process to end")
            page = open_player_page(self, host, 1)
            self.assertEqual(page.evaluate("typeof window.ballast")["value"], "undefined")
            self.assertEqual(len(web_processes(host)), 2)
            self.assertEqual(web_process_lines(host), [])

    def test_the_host_and_its_web_processes_get_an_arena_limit_unless_the_user_chose_one(self):
        cases = [
            # name, the user's variables, the host's and web processes' MALLOC_ARENA_MAX
            ("none chosen", {"MALLOC_ARENA_MAX": None, "GLIBC_TUNABLES": None}, "2"),
            ("the variable", {"MALLOC_ARENA_MAX": "6", "GLIBC_TUNABLES": None}, "6"),
            ("the tunable", {"MALLOC_ARENA_MAX": None,
                             "GLIBC_TUNABLES": "glibc.malloc.arena_max=3"}, None),
        ]
        for name, variables, expected in cases:
            with self.subTest(name), Host(self.display, env=variables) as host:
                page = open_player_page(self, host, 0)
                page.close()
                processes = web_processes(host)
                self.assertEqual(len(processes), 2)
                # The host's own process too: the program that a self-update puts in its place
                # keeps its environment, and so starts as a fresh start would.
                for pid in [host.host_pid(), *processes]:
                    seen = environment(pid)
                    self.assertEqual(seen.get("MALLOC_ARENA_MAX"), expected)
                    self.assertEqual(seen.get("GLIBC_TUNABLES"), variables["GLIBC_TUNABLES"])


if __name__ == "__main__":
    main()
