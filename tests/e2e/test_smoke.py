"""The end-to-end stack itself: the service double, the broker and the trusted launch of the
real host behave as the player's side of the contract needs, before any scenario relies on
them."""

import glob
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.environ["TESSARYN_TEST_SUPPORT"])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
from broker import commands_topic, pairing_user, status_topic  # noqa: E402
from content import board_feed, board_item, bundle, media_item  # noqa: E402
from ctest_main import main  # noqa: E402
from host import wait_until  # noqa: E402
from media import MEDIA  # noqa: E402
from mqtt_wire import SUBSCRIPTION_REFUSED, MqttClient  # noqa: E402
from service import PLAYER_ORIGIN  # noqa: E402
from stack import ServiceStack  # noqa: E402
from timing import within  # noqa: E402
from screen import Screenshot, close_to  # noqa: E402
from trusted_host import SYSTEM_BUNDLE, skip_unless_launchable  # noqa: E402
from wall import Wall  # noqa: E402

PLAYER_DIST = os.environ.get("TESSARYN_PLAYER_DIST", "")
STACK = None


def setUpModule():  # noqa: N802
    global STACK
    STACK = ServiceStack().start()


def tearDownModule():  # noqa: N802
    STACK.close()


def pairing_request(device_id, **extra):
    record = {"device_id": device_id, "platform": "desktop",
              "name": "Tessaryn Player (desktop)", "app_version": "0.2.0"}
    record.update(extra)
    return record


def new_device_id():
    return f"0190aaaa-bbbb-7ccc-8ddd-{os.urandom(6).hex()}"


def connect_wss(test, username, password, client_id=None, clean=True):
    """An MQTT login over the player's wss listener from the player's origin, closed when
    `test` ends: (client, CONNACK code)."""
    client = MqttClient.websocket(STACK.broker.wss_port, STACK.tls.client_context(),
                                  origin=PLAYER_ORIGIN)
    test.addCleanup(client.close)
    return client, client.connect(client_id or f"smoke-{os.urandom(4).hex()}", username,
                                  password, clean=clean)


class Pairing(unittest.TestCase):
    def setUp(self):
        self.service = STACK.service
        self.violations_before = len(self.service.violations)

    def new_violations(self):
        return self.service.violations[self.violations_before:]

    def test_a_claimed_pin_pairs_the_device_over_rest_and_the_broker(self):
        device_id = new_device_id()
        reply = STACK.api("POST", "/pairing/request", pairing_request(device_id))
        self.assertEqual(reply.status, 200, reply.body)
        offer = reply.json()
        self.assertEqual(list(offer), ["pin", "expires_at", "expires_in_sec", "pairing_secret",
                                       "mqtt_url"])
        self.assertRegex(offer["pin"], r"^\d{6}$")
        self.assertEqual(offer["mqtt_url"], STACK.broker.wss_url)

        pairing, code = connect_wss(self, pairing_user(device_id), offer["pairing_secret"],
                                    f"tq-pair-{device_id}-0a1b2c3d", clean=False)
        self.assertEqual(code, 0)
        self.assertEqual(pairing.subscribe(commands_topic(device_id)), 1)
        poll = {"device_id": device_id, "pairing_secret": offer["pairing_secret"]}
        self.assertEqual(STACK.api("POST", "/pairing/poll", poll).json(), {"status": "pending"})

        self.assertEqual(self.service.claim_pin(offer["pin"], name="Front window"), device_id)
        told = pairing.wait_message()
        self.assertIsNotNone(told, "PAIRING_SUCCESS on the pairing connection")
        self.assertEqual(json.loads(told.payload)["type"], "PAIRING_SUCCESS")
        paired = STACK.api("POST", "/pairing/poll", poll).json()
        self.assertEqual((paired["status"], paired["device_name"]), ("paired", "Front window"))
        token = paired["device_token"]

        # The pairing login is gone once the token is handed out; the device's own works.
        self.assertEqual(connect_wss(self, pairing_user(device_id), offer["pairing_secret"],
                                     "late", clean=False)[1], 5)
        device, code = connect_wss(self, device_id, token, f"tq-{device_id}-0", clean=False)
        self.assertEqual(code, 0)

        monitors = [{"index": 0, "resolution": "1920x1080", "is_primary": True},
                    {"index": 1, "resolution": "1280x720", "is_primary": False}]
        self.assertEqual(STACK.api("POST", "/devices/me/monitors", {"monitors": monitors},
                                   token=token).status, 204)
        self.assertEqual(self.service.registrations(device_id), [(device_id, monitors)])
        beat = {"status": "playing", "current_media_id": "image-red"}
        self.assertEqual(STACK.api("POST", "/devices/me/heartbeat", beat, token=token).status, 204)
        self.assertEqual([b[2] for b in self.service.rest_heartbeats(device_id)], [beat])

        assigned = bundle({0: [media_item(self.service, "image-red", duration_sec=5)],
                           1: [media_item(self.service, "video-vp9")]})
        self.service.set_content(device_id, assigned)
        self.assertEqual(STACK.api("GET", "/devices/me/content", token=token).json(), assigned)
        self.assertEqual(self.new_violations(), [])

    def test_a_second_pin_request_keeps_the_running_secret(self):
        device_id = new_device_id()
        first = STACK.api("POST", "/pairing/request", pairing_request(device_id)).json()
        again = STACK.api("POST", "/pairing/request", pairing_request(
            device_id, pairing_secret=first["pairing_secret"])).json()
        self.assertEqual(again["pairing_secret"], first["pairing_secret"])
        self.assertNotEqual(again["pin"], first["pin"])
        fresh = STACK.api("POST", "/pairing/request", pairing_request(device_id)).json()
        self.assertNotEqual(fresh["pairing_secret"], first["pairing_secret"])
        # Only the newest PIN of a device can be claimed.
        self.assertNotIn(first["pin"], self.service.pending_pins())
        self.assertEqual(self.service.pending_pins()[fresh["pin"]], device_id)

    def test_the_service_answers_the_statuses_the_player_acts_on(self):
        paired_id = new_device_id()
        offer = STACK.api("POST", "/pairing/request", pairing_request(paired_id)).json()
        self.service.claim_pin(offer["pin"])
        cases = [
            ("pairing request for a paired id", "POST", "/pairing/request",
             pairing_request(paired_id), None, 409),
            ("poll with a secret the service never gave", "POST", "/pairing/poll",
             {"device_id": paired_id, "pairing_secret": "forged"}, None, 404),
            ("content without a token", "GET", "/devices/me/content", None, None, 401),
            ("content with an unknown token", "GET", "/devices/me/content", None, "nope", 401),
            ("heartbeat with an unknown token", "POST", "/devices/me/heartbeat",
             {"status": "idle", "current_media_id": None}, "nope", 401),
            ("an unknown path", "GET", "/devices/me/playlists", None, None, 404),
        ]
        for what, method, path, body, token, status in cases:
            with self.subTest(what):
                reply = STACK.api(method, path, body, token=token)
                self.assertEqual(reply.status, status, reply.body)
                self.assertIsInstance(reply.json()["error"], str)

    def test_records_out_of_contract_are_refused_or_reported(self):
        device_id = new_device_id()
        # (what, body, status, words in the reported departure)
        cases = [
            ("pairing_secret null instead of absent",
             pairing_request(device_id, pairing_secret=None), 400, "pairing_secret"),
            ("platform missing",
             {"device_id": device_id, "name": "n", "app_version": "0.2.0"}, 400, "platform"),
            ("an extra member", pairing_request(device_id, locale="tr"), 200, "unexpected"),
            ("members out of order",
             {"platform": "desktop", "device_id": device_id, "name": "n",
              "app_version": "0.2.0"}, 200, "order"),
        ]
        for what, body, status, word in cases:
            with self.subTest(what):
                before = len(self.service.violations)
                self.assertEqual(STACK.api("POST", "/pairing/request", body).status, status)
                reported = self.service.violations[before:]
                self.assertTrue(any(word in v for v in reported), reported)

    def test_injected_failures_and_stalls_hit_the_next_answers_only(self):
        self.service.fail_next(2, status=503, retry_after=120, path="/api/v1/config")
        for _ in range(2):
            reply = STACK.api("GET", "/config")
            self.assertEqual(reply.status, 503)
            self.assertEqual(reply.headers["retry-after"], "120")
            self.assertEqual(reply.json()["error"], "unavailable")
        self.assertEqual(STACK.api("GET", "/config").status, 200)

        # Long enough that the next, unstalled request is quicker even on a busy machine.
        stall = 5
        self.service.stall_next(1, seconds=stall, path="/api/v1/config")
        started = time.time()
        self.assertEqual(STACK.api("GET", "/config").status, 200)
        self.assertGreaterEqual(time.time() - started, stall)
        started = time.time()
        STACK.api("GET", "/config")
        self.assertLess(time.time() - started, stall)


class Outage(unittest.TestCase):
    def test_the_service_and_the_broker_come_back_where_they_were(self):
        service, broker = STACK.service, STACK.broker
        device_id = new_device_id()
        offer = STACK.api("POST", "/pairing/request", pairing_request(device_id)).json()
        service.claim_pin(offer["pin"])
        poll = {"device_id": device_id, "pairing_secret": offer["pairing_secret"]}
        token = STACK.api("POST", "/pairing/poll", poll).json()["device_token"]
        device = MqttClient.tcp(broker.tcp_port)
        self.addCleanup(device.close)
        self.assertEqual(device.connect(f"tq-{device_id}-0", device_id, token), 0)
        device.publish(status_topic(device_id), '{"type": "HEARTBEAT", "ts": 1}')
        wait_until(lambda: broker.status_messages(device_id), within(), what="the heartbeat")

        service.stop()
        broker.stop()
        self.assertTrue(device.closed.wait(within()))
        with self.assertRaises(OSError):
            STACK.api("GET", "/config", timeout=5)
        broker.start()
        service.start()

        self.assertEqual(STACK.api("GET", "/devices/me/content", token=token).status, 200)
        again = MqttClient.tcp(broker.tcp_port)
        self.addCleanup(again.close)
        self.assertEqual(again.connect(f"tq-{device_id}-0", device_id, token, clean=False), 0)
        again.publish(status_topic(device_id), '{"type": "HEARTBEAT", "ts": 2}')
        wait_until(lambda: len(broker.status_messages(device_id)) == 2, within(),
                   what="the heartbeat after the outage")


class Cors(unittest.TestCase):
    def preflight(self, origin, method, headers):
        return STACK.request("OPTIONS", "/api/v1/devices/me/content", headers={
            "Origin": origin, "Access-Control-Request-Method": method,
            "Access-Control-Request-Headers": headers})

    def test_preflights_are_granted_to_the_player_page_only(self):
        # (what, origin, method, requested headers, granted)
        cases = [
            ("the player's JSON post", PLAYER_ORIGIN, "POST", "content-type", True),
            ("a device call", PLAYER_ORIGIN, "GET", "authorization", True),
            ("a conditional feed fetch", PLAYER_ORIGIN, "GET", "if-none-match", True),
            ("another origin", "https://evil.example", "GET", "authorization", False),
            ("a header the player never sends", PLAYER_ORIGIN, "GET", "x-tessaryn-workspace",
             False),
            ("a method the player never uses", PLAYER_ORIGIN, "DELETE", "", False),
        ]
        for what, origin, method, headers, granted in cases:
            with self.subTest(what):
                reply = self.preflight(origin, method, headers)
                if granted:
                    self.assertEqual(reply.status, 204)
                    self.assertEqual(reply.headers["access-control-allow-origin"], origin)
                    allowed = reply.headers["access-control-allow-headers"].lower()
                    for header in filter(None, headers.split(",")):
                        self.assertIn(header, allowed)
                else:
                    self.assertEqual(reply.status, 403)
                    self.assertNotIn("access-control-allow-origin", reply.headers)

    def test_answers_expose_the_entity_tag_and_retry_delay_to_the_player_only(self):
        mine = STACK.api("GET", "/config", origin=PLAYER_ORIGIN)
        self.assertEqual(mine.headers["access-control-allow-origin"], PLAYER_ORIGIN)
        exposed = {h.strip().lower() for h in
                   mine.headers["access-control-expose-headers"].split(",")}
        self.assertEqual(exposed, {"etag", "retry-after"})
        foreign = STACK.api("GET", "/config", origin="null")
        self.assertNotIn("access-control-allow-origin", foreign.headers)
        self.assertIn(("null", "GET", "/api/v1/config"), STACK.service.cors_refusals)


class MediaAndFeeds(unittest.TestCase):
    def test_media_are_served_whole_and_in_ranges(self):
        path = "/media/" + MEDIA["video-h264"].path
        whole = STACK.request("GET", path)
        self.assertEqual((whole.status, whole.headers["content-type"]), (200, "video/mp4"))
        self.assertEqual(whole.headers["accept-ranges"], "bytes")
        size = len(whole.body)
        self.assertGreater(size, 1000)
        # (range asked, status, first byte, last byte)
        cases = [("bytes=0-99", 206, 0, 99), ("bytes=100-", 206, 100, size - 1),
                 ("bytes=-50", 206, size - 50, size - 1),
                 (f"bytes=10-{size + 500}", 206, 10, size - 1),
                 (f"bytes={size}-", 416, None, None)]
        for asked, status, first, last in cases:
            with self.subTest(asked):
                reply = STACK.request("GET", path, headers={"Range": asked})
                self.assertEqual(reply.status, status)
                if status == 206:
                    self.assertEqual(reply.headers["content-range"], f"bytes {first}-{last}/{size}")
                    self.assertEqual(reply.body, whole.body[first:last + 1])
                else:
                    self.assertEqual(reply.headers["content-range"], f"bytes */{size}")
        head = STACK.request("HEAD", path)
        self.assertEqual((head.status, head.headers["content-length"], head.body),
                         (200, str(size), b""))

    def test_every_kind_of_medium_is_there_and_the_stream_is_complete(self):
        expected_types = {"image": "image/png", "video": ("video/webm", "video/mp4"),
                          "hls": "application/vnd.apple.mpegurl"}
        for name, medium in MEDIA.items():
            with self.subTest(name):
                reply = STACK.request("GET", "/media/" + medium.path)
                self.assertEqual(reply.status, 200)
                self.assertIn(reply.headers["content-type"], expected_types[medium.kind])
        playlist = STACK.request("GET", "/media/" + MEDIA["stream-hls"].path).body.decode()
        segments = [line for line in playlist.splitlines() if line and not line.startswith("#")]
        self.assertGreaterEqual(len(segments), 3)
        self.assertIn("#EXT-X-ENDLIST", playlist)
        for segment in segments:
            reply = STACK.request("GET", "/media/hls/" + segment)
            self.assertEqual((reply.status, reply.headers["content-type"]), (200, "video/mp2t"))

    def test_nothing_outside_the_media_folder_is_served(self):
        for path in ("/media/%2e%2e/tls/server.key", "/media/../tls/ca.key", "/media/missing.png"):
            with self.subTest(path):
                self.assertEqual(STACK.request("GET", path).status, 404)

    def test_board_feeds_answer_304_until_they_change(self):
        service = STACK.service
        etag = service.set_board("smoke-board", board_feed(version="1"))
        first = STACK.request("GET", "/boards/smoke-board", origin=PLAYER_ORIGIN)
        self.assertEqual((first.status, first.headers["etag"]), (200, etag))
        self.assertEqual(first.json()["version"], "1")
        same = STACK.request("GET", "/boards/smoke-board", headers={"If-None-Match": etag})
        self.assertEqual((same.status, same.body), (304, b""))
        changed = service.set_board("smoke-board", board_feed(version="2"))
        self.assertNotEqual(changed, etag)
        fresh = STACK.request("GET", "/boards/smoke-board", headers={"If-None-Match": etag})
        self.assertEqual((fresh.status, fresh.headers["etag"]), (200, changed))
        service.remove_board("smoke-board")
        self.assertEqual(STACK.request("GET", "/boards/smoke-board").status, 404)
        self.assertEqual([r.headers.get("if-none-match") for r in
                          service.board_requests("smoke-board")], [None, etag, etag, None])

    def test_board_pictures_resolve_against_the_feed_url(self):
        item = board_item(STACK.service, "pictures")
        feed = board_feed()
        for relative in (feed["business"]["logo_url"],
                         feed["categories"][0]["products"][0]["image_url"]):
            url = item["url"].rsplit("/", 1)[0] + "/" + relative
            reply = STACK.request("GET", url.split(str(STACK.service.port), 1)[1])
            self.assertEqual((reply.status, reply.headers["content-type"]), (200, "image/png"))


class BrokerAccess(unittest.TestCase):
    """Who may log in, subscribe and publish, over the player's wss listener."""

    def test_logins_the_broker_does_not_know_answer_5(self):
        device_id = new_device_id()
        STACK.broker.add_device_user(device_id, "right-token")
        self.addCleanup(STACK.broker.remove_device_user, device_id)
        cases = [("a wrong token", device_id, "wrong-token"),
                 ("an unknown device", new_device_id(), "right-token"),
                 ("no credentials", None, None),
                 ("the pairing name of a device that is not pairing", pairing_user(device_id),
                  "right-token")]
        for what, username, password in cases:
            with self.subTest(what):
                self.assertEqual(connect_wss(self, username, password)[1], 5)
        STACK.broker.remove_device_user(device_id)
        self.assertEqual(connect_wss(self, device_id, "right-token")[1], 5)

    def test_each_kind_of_login_reaches_only_its_own_topics(self):
        mine, other = new_device_id(), new_device_id()
        broker = STACK.broker
        broker.add_device_user(mine, "token")
        broker.add_pairing_user(other, "secret")
        self.addCleanup(broker.remove_device_user, mine)
        self.addCleanup(broker.remove_pairing_user, other)
        device, code = connect_wss(self, mine, "token", f"tq-{mine}-0")
        self.assertEqual(code, 0)
        pairing, code = connect_wss(self, pairing_user(other), "secret")
        self.assertEqual(code, 0)
        # (who, client, topic, granted)
        subscriptions = [
            ("device: own commands", device, commands_topic(mine), True),
            ("device: another device's commands", device, commands_topic(other), False),
            ("device: every device's commands", device, "tessaryn/devices/+/commands", False),
            ("device: own status", device, status_topic(mine), False),
            ("pairing: own commands", pairing, commands_topic(other), True),
            ("pairing: a device's commands", pairing, commands_topic(mine), False),
            ("pairing: status", pairing, status_topic(other), False),
        ]
        for what, client, topic, granted in subscriptions:
            with self.subTest(what):
                self.assertEqual(client.subscribe(topic) != SUBSCRIPTION_REFUSED, granted)

        # Publishing: only the device's heartbeat on its own status topic gets through; a
        # command from anyone but the service never reaches a subscriber.
        marker = {"type": "REFRESH", "ts": 1, "payload": {"from": "device"}}
        device.publish(commands_topic(mine), json.dumps(marker), qos=1)
        pairing.publish(commands_topic(other), json.dumps(marker), qos=1)
        device.publish(status_topic(other), json.dumps({"type": "HEARTBEAT", "forged": True}))
        pairing.publish(status_topic(other), json.dumps({"type": "HEARTBEAT", "forged": True}))
        device.publish(status_topic(mine), json.dumps({"type": "HEARTBEAT", "ts": 2}))
        broker.publish_command(mine, "IDENTIFY", {"duration_sec": 3})
        broker.publish_command(other, "PAIRING_SUCCESS")
        wait_until(lambda: broker.status_messages(mine), within(), what="the device's heartbeat")
        self.assertEqual(json.loads(device.wait_message().payload)["type"], "IDENTIFY")
        self.assertEqual(json.loads(pairing.wait_message().payload)["type"],
                         "PAIRING_SUCCESS")
        time.sleep(0.5)
        self.assertEqual([json.loads(m.payload)["type"] for m in device.messages()], ["IDENTIFY"])
        self.assertEqual([json.loads(m.payload)["type"] for m in pairing.messages()],
                         ["PAIRING_SUCCESS"])
        self.assertEqual([body for _, _, body in broker.status_messages(other)], [])
        self.assertEqual([body for _, _, body in broker.status_messages(mine)],
                         [{"type": "HEARTBEAT", "ts": 2}])

    def test_deleting_a_device_ends_its_live_connection(self):
        device_id = new_device_id()
        STACK.broker.add_device_user(device_id, "token")
        client, code = connect_wss(self, device_id, "token")
        self.assertEqual(code, 0)
        STACK.broker.remove_device_user(device_id)
        self.assertTrue(client.closed.wait(within()))


def built_player_has_controller():
    """Whether the player build the host embeds talks to the service at all (its REST paths
    are in the bundle only once the controller uses the REST client)."""
    for path in glob.glob(os.path.join(PLAYER_DIST, "assets", "*.js")):
        with open(path, encoding="utf-8", errors="replace") as file:
            if "/pairing/request" in file.read():
                return True
    return False


class RealHost(unittest.TestCase):
    """The real host, launched with the test authority trusted only inside its namespace."""

    @classmethod
    def setUpClass(cls):
        skip_unless_launchable()
        # Whatever the service sees from here on comes from the host's pages.
        cls.violations_before = len(STACK.service.violations)
        cls.refusals_before = len(STACK.service.cors_refusals)
        cls.wall = Wall(STACK).start()
        cls.display, cls.host = cls.wall.display, cls.wall.host

    @classmethod
    def tearDownClass(cls):
        cls.wall.close()

    def test_the_host_reads_its_endpoints_from_the_store_it_was_given(self):
        stored = self.host.read_store()
        self.assertEqual(stored["tessaryn.server_url"], STACK.service.base_url)
        self.assertEqual(stored["tessaryn.mqtt_url"], STACK.broker.wss_url)
        self.assertIn("using file storage", self.host.errors())

    def test_the_page_trusts_the_double_and_the_broker_inside_the_namespace_only(self):
        page = self.wall.page(0)
        STACK.service.set_board("trust-check", board_feed(version="trusted"))
        reply = page.evaluate(
            f"fetch({json.dumps(STACK.service.url('/boards/trust-check'))},"
            " {cache: 'no-store', credentials: 'omit'}).then(r => r.json())")
        self.assertTrue(reply["ok"], reply)
        self.assertEqual(reply["value"]["version"], "trusted")
        opened = page.evaluate(
            "new Promise(resolve => {"
            f" const socket = new WebSocket({json.dumps(STACK.broker.wss_url)}, 'mqtt');"
            " socket.onopen = () => { resolve(socket.protocol); socket.close(); };"
            " socket.onerror = () => resolve('error'); })")
        self.assertEqual(opened, {"ok": True, "value": "mqtt"})
        # The page's origin is the one the double grants; the host sees the test authority in
        # its bundle, and the rest of the machine does not.
        self.assertEqual({r.headers.get("origin") for r in
                          STACK.service.board_requests("trust-check")}, {PLAYER_ORIGIN})
        with open(STACK.tls.ca_cert, encoding="ascii") as ca:
            authority = ca.read().strip()
        seen_by_host = f"/proc/{self.host.host_pid()}/root{SYSTEM_BUNDLE}"
        for path, trusted in ((seen_by_host, True), (SYSTEM_BUNDLE, False)):
            with open(path, encoding="ascii", errors="replace") as bundle:
                self.assertEqual(authority in bundle.read(), trusted, path)

    def test_screenshots_tell_the_monitors_apart(self):
        pages = [self.wall.page(monitor) for monitor in (0, 1)]
        colours = ("d62828", "16a34a")
        for page, colour in zip(pages, colours):
            # Above whatever the player draws, for the length of this check.
            page.evaluate(
                "(() => { const cover = document.createElement('div'); cover.id = 'paint-check';"
                " cover.style.cssText = 'position:fixed;inset:0;z-index:2147483647';"
                f" cover.style.background = '#{colour}'; document.body.appendChild(cover); }})()")
            self.addCleanup(page.evaluate, "document.getElementById('paint-check').remove()")

        def painted():
            shot = Screenshot(self.display)
            matches = [close_to(shot.centre(m), c) for m, c in enumerate(colours)]
            return shot if all(matches) else None

        shot = wait_until(painted, within(), what="both monitors painted")
        self.assertEqual([m[2:] for m in shot.monitors], [(1920, 1080), (1280, 720)])

    def test_the_player_of_monitor_0_reaches_the_double(self):
        if not built_player_has_controller():
            self.skipTest("the built player has no controller yet: it makes no service calls")
        seen = STACK.service.wait_for(
            lambda: [r for r in STACK.service.requests("/api/v1/")
                     if r.headers.get("origin") == PLAYER_ORIGIN
                     and r.path in ("/api/v1/config", "/api/v1/pairing/request")
                     and r.headers.get("accept") == "application/json"],
            what="a configuration or pairing request from the player")
        self.assertTrue(seen)
        # What the player sent kept to the contract, and the browser was never refused.
        self.assertEqual(STACK.service.violations[self.violations_before:], [])
        refusals = STACK.service.cors_refusals[self.refusals_before:]
        self.assertEqual([r for r in refusals if r[0] == PLAYER_ORIGIN], [])


if __name__ == "__main__":
    main()
