"""The broker double on its own: what the service double's threads rely on when they change
one login at once, and where the broker's log goes."""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SUPPORT = os.environ.get("TESSARYN_TEST_SUPPORT", os.path.join(HERE, "..", "..", "support"))
sys.path.insert(0, SUPPORT)
sys.path.insert(0, HERE)
from broker import Broker, commands_topic, pairing_user  # noqa: E402
from host import free_port  # noqa: E402
from mqtt_wire import SUBSCRIPTION_REFUSED, MqttClient  # noqa: E402
from tls import TestTls  # noqa: E402

# Rounds of one login changed by three threads at once: changes whose commands another
# thread's could fall between interleaved within the first few rounds.
RACING_ROUNDS = 40
DEVICE = "0190aaaa-bbbb-7ccc-8ddd-000000000001"


def start_broker(folder):
    return Broker(TestTls(os.path.join(folder, "tls")), free_port(), free_port()).start()


class LoginChanges(unittest.TestCase):
    def setUp(self):
        folder = tempfile.mkdtemp(prefix="tessaryn-broker-test-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        self.broker = start_broker(folder)
        self.addCleanup(self.broker.close)

    def pairing_login_works(self, secret):
        """Whether the pairing login exists; one that exists must read its commands topic."""
        with MqttClient.tcp(self.broker.tcp_port) as client:
            code = client.connect(f"tq-pair-{DEVICE}-check", pairing_user(DEVICE), secret)
            if code != 0:
                self.assertEqual(code, 5, "a login that the broker does not know answers 5")
                return False
            self.assertNotEqual(client.subscribe(commands_topic(DEVICE)), SUBSCRIPTION_REFUSED,
                                "the pairing login exists without the right to its topic")
            return True

    def test_one_login_changed_by_several_threads_at_once_stays_whole(self):
        # As when the service removes an unpaired device's logins while the device, told of
        # it, asks for a new PIN, perhaps twice: whichever change comes last, the login is
        # either gone or whole, no change is refused, and the broker runs on.
        for round_ in range(RACING_ROUNDS):
            secret = f"secret-{round_}"
            start = threading.Barrier(3)
            errors = []

            def change(action):
                start.wait()
                try:
                    action()
                except Exception as error:  # noqa: BLE001 - reported below
                    errors.append(error)

            threads = [threading.Thread(target=change, args=(action,)) for action in (
                lambda: self.broker.add_pairing_user(DEVICE, secret),
                lambda: self.broker.add_pairing_user(DEVICE, secret),
                lambda: self.broker.remove_pairing_user(DEVICE))]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            self.assertEqual(errors, [], f"round {round_}")
            self.assertIsNone(self.broker.process.poll(), f"the broker ended in round {round_}")
            self.pairing_login_works(secret)
        self.broker.remove_pairing_user(DEVICE)
        self.assertFalse(self.pairing_login_works(f"secret-{RACING_ROUNDS - 1}"))

    def test_removing_logins_that_are_not_there_is_no_error(self):
        self.broker.remove_device_user(DEVICE)
        self.broker.remove_pairing_user(DEVICE)
        self.broker.add_pairing_user(DEVICE, "secret")
        self.assertTrue(self.pairing_login_works("secret"))


class Log(unittest.TestCase):
    def test_the_log_reaches_standard_error_as_it_is_written(self):
        # ctest keeps a test's standard error beside its failure, also after it ended the test
        # on a time-out: the broker's log must be there without a step of the test's own.
        script = "\n".join([
            "import shutil, sys, tempfile",
            f"sys.path[:0] = [{SUPPORT!r}, {HERE!r}]",
            "import test_broker",
            "folder = tempfile.mkdtemp(prefix='tessaryn-broker-test-')",
            "broker = test_broker.start_broker(folder)",
            "print('the administrator is connected', file=sys.stderr, flush=True)",
            "broker.close()",
            "shutil.rmtree(folder)"])
        done = subprocess.run([sys.executable, "-B", "-c", script], capture_output=True,
                              text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        before, _, _ = done.stderr.partition("the administrator is connected")
        self.assertRegex(before, r"mosquitto \d\d:\d\d:\d\d: New client connected .* as admin-")


if __name__ == "__main__":
    unittest.main()
