"""A double of the service for end-to-end runs: its REST API, media and menu-board feeds over
HTTPS on loopback, with the broker's user accounts kept in step with its pairings.

It is strict where the player's side of the contract is concerned, and says so instead of
guessing: a request with a record of the wrong shape is refused with 400, an origin other
than the player's gets no CORS grant, and every departure from the contract (a missing or
extra member, members out of order, a header the call must not carry) is kept in
`violations` for the test to assert on. Faults are injected only where the test asks.

A test drives it directly:

    service.claim_pin(name="Lobby")           # what a dashboard user does with the PIN
    service.publish_command(device_id, "IDENTIFY", {"duration_sec": 5})
    service.fail_next(2, status=503)          # the next two API answers fail
    service.stall_next(1, seconds=20)         # the next API answer waits 20 s for its head
    service.set_content(device_id, bundle)    # what GET /devices/me/content answers
    service.registrations(), service.rest_heartbeats(), service.pairing_requests()
"""

import hashlib
import json
import os
import re
import secrets
import socket
import threading
import time
from dataclasses import dataclass, field
from datetime import datetime, timedelta, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

from content import EMPTY_BUNDLE
from host import wait_until
from timing import within

API = "/api/v1"
PLAYER_ORIGIN = "tessaryn://player"
ALLOWED_METHODS = ("GET", "HEAD", "POST")
# What the player's requests carry beyond the always-safe headers; anything else is refused.
ALLOWED_HEADERS = ("authorization", "content-type", "if-none-match")
EXPOSED_HEADERS = "ETag, Retry-After"
PLAYBACK_STATUSES = ("idle", "playing", "error")
CONTENT_TYPES = {".png": "image/png", ".webm": "video/webm", ".mp4": "video/mp4",
                 ".m3u8": "application/vnd.apple.mpegurl", ".ts": "video/mp2t"}


@dataclass
class Request:
    at: float
    method: str
    path: str
    query: str
    headers: dict           # lower-case names
    body: object = None     # parsed JSON, or the raw bytes when it is not JSON
    status: int = 0         # what the double answered (0 while it is being answered)
    device_id: str = None   # the device a device token named


@dataclass
class Fault:
    kind: str               # "fail" or "stall"
    remaining: int
    path: str
    status: int = 503
    error: str = "unavailable"
    message: str = "Service temporarily unavailable"
    retry_after: str = None
    seconds: float = 0


@dataclass
class Streamed:
    """A reply body written piece by piece: `pieces` yields (bytes, seconds to wait after
    them) until the body is done or the client has gone; `length` is the Content-Length to
    declare (None: none, the body ends with the connection)."""
    pieces: object
    length: int = None
    content_type: str = "application/octet-stream"


@dataclass
class StreamedReply:
    """What the double wrote of one streamed body: `ended` is None while it is being
    written, else when it stopped (the client went, or the body was done)."""
    path: str
    started: float
    ended: float = None
    sent: int = 0


@dataclass
class Pairing:
    device_id: str
    secret: str
    pin: str
    expires_local: float
    request: dict
    claimed_name: str = None


@dataclass
class Device:
    device_id: str
    token: str
    name: str
    bundle: dict = None
    paired_at: float = field(default_factory=time.time)


class ApiAnswer(Exception):
    """Ends a request with a status and a JSON body (the service's error record)."""

    def __init__(self, status, error=None, message=None, body=None, headers=None):
        super().__init__(message or error)
        self.status = status
        self.body = body if body is not None else (
            {"error": error, "message": message} if error else None)
        self.headers = headers or {}


def _record_check(record, required, optional=()):
    """What is wrong with a JSON record against its members (name, accepted types) in order:
    (fatal problems, contract departures)."""
    if not isinstance(record, dict):
        return ["the body is not a JSON object"], []
    fatal, notes = [], []

    def wrong(value, types):
        types = types if isinstance(types, tuple) else (types,)
        # JSON true is no number here, though Python counts bool as int.
        return not isinstance(value, types) or (isinstance(value, bool) and bool not in types)

    names = [name for name, _ in required] + [name for name, _ in optional]
    for name, types in required:
        if name not in record:
            fatal.append(f"missing {name}")
        elif wrong(record[name], types):
            fatal.append(f"{name} has the wrong type ({type(record[name]).__name__})")
    for name, types in optional:
        if name in record and wrong(record[name], types):
            fatal.append(f"{name} has the wrong type ({type(record[name]).__name__})")
    extra = [name for name in record if name not in names]
    if extra:
        notes.append(f"unexpected members {extra}")
    present = [name for name in names if name in record]
    if [name for name in record if name in names] != present:
        notes.append(f"members out of order: {list(record)}")
    return fatal, notes


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, double, address):
        self.double = double
        self.connections = set()
        self.connections_lock = threading.Lock()
        super().__init__(address, _Handler)

    def get_request(self):
        raw, address = self.socket.accept()
        connection = self.double.tls_context.wrap_socket(raw, server_side=True,
                                                         do_handshake_on_connect=False)
        return connection, address

    def process_request_thread(self, request, client_address):
        with self.connections_lock:
            self.connections.add(request)
        try:
            request.settimeout(within())
            request.do_handshake()
            request.settimeout(None)
        except (OSError, ValueError):
            self.shutdown_request(request)
            with self.connections_lock:
                self.connections.discard(request)
            return
        try:
            super().process_request_thread(request, client_address)
        finally:
            with self.connections_lock:
                self.connections.discard(request)

    def drop_connections(self):
        with self.connections_lock:
            connections = list(self.connections)
        for connection in connections:
            try:
                connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def handle_error(self, request, client_address):
        pass  # a client that went away mid-answer is not the test's concern


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 60  # idle keep-alive connections end on their own

    def log_message(self, *args):
        pass

    def do_OPTIONS(self):  # noqa: N802
        self.server.double._handle(self)

    do_GET = do_HEAD = do_POST = do_PUT = do_PATCH = do_DELETE = do_OPTIONS  # noqa: N815


class ServiceDouble:
    def __init__(self, tls, broker, media_dir, port, origins=(PLAYER_ORIGIN,)):
        self.tls_context = tls.server_context()
        self.broker = broker
        self.media_dir = media_dir
        self.port = port
        self.origins = set(origins)
        # What the configuration call and PIN replies advertise (None: no mqtt_url member).
        self.advertised_mqtt_url = broker.wss_url
        self.pin_lifetime_sec = 300
        self.media_cache_control = "no-store"
        self.default_bundle = EMPTY_BUNDLE
        self._lock = threading.Lock()
        self._requests = []
        self._faults = []
        self.violations = []
        self.cors_refusals = []
        self.pairings = {}       # device id -> Pairing
        self.devices = {}        # device id -> Device
        self.boards = {}         # token -> (feed, etag)
        self.streamed = {}       # path -> function giving a Streamed for each request
        self.streamed_replies = []
        self._server = None
        self._thread = None
        self._closing = threading.Event()

    # -- life --------------------------------------------------------------------------

    def url(self, path=""):
        return f"https://127.0.0.1:{self.port}{path}"

    @property
    def base_url(self):
        """What the player takes as its API base (it appends /api/v1 itself)."""
        return self.url()

    def start(self):
        self._closing.clear()
        self._server = _Server(self, ("127.0.0.1", self.port))
        self._thread = threading.Thread(target=self._server.serve_forever,
                                        kwargs={"poll_interval": 0.1}, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        """Closes the listener and every open connection: the service is unreachable."""
        if not self._server:
            return
        self._closing.set()
        self._server.shutdown()
        self._server.server_close()
        self._server.drop_connections()
        self._thread.join(timeout=10)
        self._server = self._thread = None

    # -- hooks: what the dashboard and the service do -----------------------------------

    def pending_pins(self):
        """{PIN: device id} of the PINs that can be claimed now."""
        now = time.time()
        with self._lock:
            return {p.pin: p.device_id for p in self.pairings.values()
                    if p.claimed_name is None and p.expires_local > now}

    def claim_pin(self, pin=None, name="Lobby screen"):
        """Claims a PIN as a dashboard user would (`pin` None: the one PIN on offer), makes the
        device's token and broker login, and tells the pairing connection. Returns the
        device id."""
        with self._lock:
            now = time.time()
            offered = [p for p in self.pairings.values()
                       if p.claimed_name is None and p.expires_local > now
                       and (pin is None or p.pin == pin)]
            if len(offered) != 1:
                raise AssertionError(f"no single PIN to claim (asked {pin!r}; on offer "
                                     f"{[p.pin for p in offered]})")
            pairing = offered[0]
            pairing.claimed_name = name
            device = Device(pairing.device_id, secrets.token_urlsafe(24), name)
            self.devices[device.device_id] = device
        self.broker.add_device_user(device.device_id, device.token)
        self.broker.publish_command(device.device_id, "PAIRING_SUCCESS")
        return device.device_id

    def publish_command(self, device_id, command_type, payload=None):
        return self.broker.publish_command(device_id, command_type, payload)

    def set_content(self, device_id, bundle):
        """What the device's content call answers from now on (device_id None: every device
        without a bundle of its own)."""
        with self._lock:
            if device_id is None:
                self.default_bundle = bundle
            else:
                self.devices[device_id].bundle = bundle

    def push_content(self, device_id, bundle):
        """A new assignment as the service makes it: stored, then sent in PLAYLIST_UPDATE."""
        self.set_content(device_id, bundle)
        return self.publish_command(device_id, "PLAYLIST_UPDATE", bundle)

    def unpair(self, device_id, notify=True):
        """The device is removed at the service: UNPAIR on its topic (unless `notify` is
        false), its token refused from now on, its broker login deleted (live connections
        end, and new ones answer CONNACK 5)."""
        # Its pairing login goes before the device can learn of the unpairing: once it asks
        # for a new PIN, the pairing login is the new one, which this must not remove.
        self.broker.remove_pairing_user(device_id)
        if notify:
            self.broker.publish_command(device_id, "UNPAIR")
        with self._lock:
            self.devices.pop(device_id, None)
            self.pairings.pop(device_id, None)
        self.broker.remove_device_user(device_id)

    def set_board(self, token, feed):
        """Publishes a board feed under /boards/<token>; its ETag follows its content."""
        text = json.dumps(feed, sort_keys=True)
        etag = '"' + hashlib.sha256(text.encode()).hexdigest()[:16] + '"'
        with self._lock:
            self.boards[token] = (feed, etag)
        return etag

    def serve_streamed(self, path, make):
        """Answers GET `path` with the body `make()` gives (a Streamed) for each request:
        bodies without end, too large or trickling, for the player's bounds to meet."""
        with self._lock:
            self.streamed[path] = make

    def streamed_replies_of(self, path):
        with self._lock:
            return [StreamedReply(**vars(r)) for r in self.streamed_replies if r.path == path]

    def remove_board(self, token):
        with self._lock:
            self.boards.pop(token, None)

    def fail_next(self, count=1, status=503, path=API + "/", error="unavailable",
                  message="Service temporarily unavailable", retry_after=None):
        """The next `count` requests whose path starts with `path` answer `status` with the
        service's error record. Preflights are never failed: a browser would report those as
        network errors, not as the status."""
        with self._lock:
            self._faults.append(Fault("fail", count, path, status, error, message,
                                      None if retry_after is None else str(retry_after)))

    def stall_next(self, count=1, seconds=20, path=API + "/"):
        """The next `count` requests under `path` wait `seconds` before their reply's head,
        then are answered as usual."""
        with self._lock:
            self._faults.append(Fault("stall", count, path, seconds=seconds))

    # -- hooks: what the player sent ----------------------------------------------------

    def requests(self, path=None, method=None):
        """Requests in arrival order; `path` matches the start of the path."""
        with self._lock:
            return [r for r in self._requests
                    if (path is None or r.path.startswith(path))
                    and (method is None or r.method == method)]

    def pairing_requests(self):
        return [r.body for r in self.requests(API + "/pairing/request", "POST")]

    def registrations(self, device_id=None):
        """(device id, monitors) of every accepted monitor registration."""
        return [(r.device_id, r.body["monitors"])
                for r in self.requests(API + "/devices/me/monitors", "POST")
                if 200 <= r.status < 300 and (device_id is None or r.device_id == device_id)]

    def rest_heartbeats(self, device_id=None):
        return [(r.at, r.device_id, r.body)
                for r in self.requests(API + "/devices/me/heartbeat", "POST")
                if 200 <= r.status < 300 and (device_id is None or r.device_id == device_id)]

    def content_requests(self, device_id=None):
        return [r for r in self.requests(API + "/devices/me/content", "GET")
                if device_id is None or r.device_id == device_id]

    def board_requests(self, token=None):
        return [r for r in self.requests("/boards/")
                if not r.path.startswith("/boards/img/")
                and (token is None or r.path == "/boards/" + token)]

    def wait_for(self, probe, timeout=within(), what="the service to see it"):
        return wait_until(probe, timeout, what=what)

    # -- serving -----------------------------------------------------------------------

    def _note(self, text):
        with self._lock:
            self.violations.append(text)

    def _handle(self, handler):
        split = urlsplit(handler.path)
        path = unquote(split.path)
        headers = {k.lower(): v for k, v in handler.headers.items()}
        length = int(headers.get("content-length") or 0)
        raw = handler.rfile.read(length) if length else b""
        body = None
        if raw:
            try:
                body = json.loads(raw)
            except ValueError:
                body = raw
        request = Request(time.time(), handler.command, path, split.query, headers, body)
        with self._lock:
            self._requests.append(request)

        origin = headers.get("origin")
        cors = {}
        if origin is not None:
            if origin in self.origins:
                cors = {"Access-Control-Allow-Origin": origin, "Vary": "Origin",
                        "Access-Control-Expose-Headers": EXPOSED_HEADERS}
            else:
                with self._lock:
                    self.cors_refusals.append((origin, handler.command, path))

        if handler.command == "OPTIONS":
            self._preflight(handler, request, origin)
            return
        try:
            self._apply_faults(path)
            status, reply_headers, payload = self._route(handler.command, path, request)
        except ApiAnswer as answer:
            status, reply_headers = answer.status, dict(answer.headers)
            payload = answer.body
        except Exception as error:  # a fault of the double itself: visible, never silent
            self._note(f"{path}: the double failed: {error!r}")
            status, reply_headers = 500, {}
            payload = {"error": "double_failed", "message": repr(error)}
        if isinstance(payload, (dict, list)):
            payload = json.dumps(payload).encode()
            reply_headers.setdefault("Content-Type", "application/json; charset=utf-8")
        elif payload is None:
            payload = b""
        request.status = status
        self._send(handler, status, {**cors, **reply_headers}, payload)

    def _send(self, handler, status, headers, payload):
        if isinstance(payload, Streamed):
            self._send_streamed(handler, status, headers, payload)
            return
        try:
            handler.send_response(status)
            for name, value in headers.items():
                handler.send_header(name, value)
            if status not in (204, 304):
                headers_lower = {k.lower() for k in headers}
                if "content-length" not in headers_lower:
                    handler.send_header("Content-Length", str(len(payload)))
            handler.end_headers()
            if handler.command != "HEAD" and status not in (204, 304):
                handler.wfile.write(payload)
        except OSError:
            handler.close_connection = True

    def _send_streamed(self, handler, status, headers, body):
        reply = StreamedReply(unquote(urlsplit(handler.path).path), time.time())
        with self._lock:
            self.streamed_replies.append(reply)
        handler.close_connection = True
        try:
            handler.send_response(status)
            for name, value in headers.items():
                handler.send_header(name, value)
            if body.length is not None:
                handler.send_header("Content-Length", str(body.length))
            handler.send_header("Connection", "close")
            handler.end_headers()
            handler.wfile.flush()
            for piece, pause in body.pieces:
                if self._closing.is_set():
                    break
                handler.wfile.write(piece)
                handler.wfile.flush()
                reply.sent += len(piece)
                if pause:
                    time.sleep(pause)
        except OSError:
            pass  # the client ended the transfer
        finally:
            reply.ended = time.time()

    def _preflight(self, handler, request, origin):
        method = request.headers.get("access-control-request-method", "")
        asked = [h.strip().lower() for h in
                 request.headers.get("access-control-request-headers", "").split(",") if h.strip()]
        refused = [h for h in asked if h not in ALLOWED_HEADERS and h != "accept"]
        if origin not in self.origins or method not in ALLOWED_METHODS or refused:
            with self._lock:
                self.cors_refusals.append((origin, f"preflight {method}", request.path, refused))
            request.status = 403
            self._send(handler, 403, {"Content-Length": "0"}, b"")
            return
        request.status = 204
        self._send(handler, 204, {
            "Access-Control-Allow-Origin": origin,
            "Access-Control-Allow-Methods": ", ".join(ALLOWED_METHODS),
            "Access-Control-Allow-Headers": "Authorization, Content-Type, If-None-Match",
            "Access-Control-Max-Age": "600",
            "Vary": "Origin"}, b"")

    def _apply_faults(self, path):
        with self._lock:
            fault = next((f for f in self._faults if f.remaining > 0 and path.startswith(f.path)),
                         None)
            if fault:
                fault.remaining -= 1
                self._faults = [f for f in self._faults if f.remaining > 0]
        if fault is None:
            return
        if fault.kind == "stall":
            self._closing.wait(fault.seconds)
            return
        headers = {"Retry-After": fault.retry_after} if fault.retry_after is not None else {}
        raise ApiAnswer(fault.status, fault.error, fault.message, headers=headers)

    def _route(self, method, path, request):
        routes = {
            API + "/config": ("GET", self._config),
            API + "/pairing/request": ("POST", self._pairing_request),
            API + "/pairing/poll": ("POST", self._pairing_poll),
            API + "/devices/me/monitors": ("POST", self._register_monitors),
            API + "/devices/me/content": ("GET", self._content),
            API + "/devices/me/heartbeat": ("POST", self._heartbeat),
        }
        if path in routes:
            wanted, action = routes[path]
            if method != wanted:
                raise ApiAnswer(405, "method_not_allowed", f"{method} is not served on {path}")
            self._check_api_headers(request, with_body=method == "POST")
            return action(request)
        with self._lock:
            make = self.streamed.get(path)
        if make is not None and method == "GET":
            body = make()
            return 200, {"Content-Type": body.content_type, "Cache-Control": "no-store"}, body
        if path.startswith("/boards/") and not path.startswith("/boards/img/"):
            return self._board(method, path[len("/boards/"):], request)
        if path.startswith("/media/") or path.startswith("/boards/img/"):
            relative = path[len("/media/"):] if path.startswith("/media/") else path[1:]
            return self._static(method, relative, request)
        raise ApiAnswer(404, "not_found", f"No route for {path}")

    # -- the API ------------------------------------------------------------------------

    def _check_api_headers(self, request, with_body):
        if request.headers.get("accept") != "application/json":
            self._note(f"{request.path}: Accept is {request.headers.get('accept')!r}")
        content_type = request.headers.get("content-type")
        if with_body and content_type != "application/json":
            self._note(f"{request.path}: Content-Type is {content_type!r}")
        if not with_body and content_type is not None:
            self._note(f"{request.path}: Content-Type {content_type!r} without a body")
        if "x-tessaryn-workspace" in request.headers:
            self._note(f"{request.path}: a device call carries a workspace header")

    def _record(self, request, required, optional=()):
        fatal, notes = _record_check(request.body, required, optional)
        for note in notes:
            self._note(f"{request.path}: {note}")
        if fatal:
            for problem in fatal:
                self._note(f"{request.path}: {problem}")
            raise ApiAnswer(400, "bad_request", "; ".join(fatal))
        return request.body

    def _no_auth(self, request):
        if "authorization" in request.headers:
            self._note(f"{request.path}: an unauthenticated call carries Authorization")

    def _device(self, request):
        header = request.headers.get("authorization", "")
        match = re.fullmatch(r"Bearer (\S+)", header)
        with self._lock:
            device = next((d for d in self.devices.values()
                           if match and d.token == match.group(1)), None)
        if device is None:
            raise ApiAnswer(401, "unauthorized", "Device token is not valid")
        request.device_id = device.device_id
        return device

    def _config(self, request):
        self._no_auth(request)
        body = {} if self.advertised_mqtt_url is None else {"mqtt_url": self.advertised_mqtt_url}
        return 200, {}, body

    def _pairing_request(self, request):
        self._no_auth(request)
        record = self._record(request, [("device_id", str), ("platform", str), ("name", str),
                                        ("app_version", str)], [("pairing_secret", str)])
        device_id = record["device_id"]
        if not device_id:
            raise ApiAnswer(400, "bad_request", "device_id is empty")
        with self._lock:
            if device_id in self.devices:
                raise ApiAnswer(409, "device_exists", "This device id is already paired")
            pairing = self.pairings.get(device_id)
            keep_secret = (pairing is not None and pairing.claimed_name is None
                           and record.get("pairing_secret") == pairing.secret)
            secret = pairing.secret if keep_secret else secrets.token_urlsafe(18)
            taken = {p.pin for p in self.pairings.values()}
            pin = f"{secrets.randbelow(10**6):06d}"
            while pin in taken:
                pin = f"{secrets.randbelow(10**6):06d}"
            lifetime = self.pin_lifetime_sec
            self.pairings[device_id] = Pairing(device_id, secret, pin, time.time() + lifetime,
                                               record)
        if not keep_secret:
            self.broker.add_pairing_user(device_id, secret)
        expires_at = (datetime.now(timezone.utc) + timedelta(seconds=lifetime)).isoformat(
            timespec="seconds").replace("+00:00", "Z")
        reply = {"pin": pin, "expires_at": expires_at, "expires_in_sec": lifetime,
                 "pairing_secret": secret}
        if self.advertised_mqtt_url is not None:
            reply["mqtt_url"] = self.advertised_mqtt_url
        return 200, {}, reply

    def _pairing_poll(self, request):
        self._no_auth(request)
        record = self._record(request, [("device_id", str), ("pairing_secret", str)])
        with self._lock:
            pairing = self.pairings.get(record["device_id"])
            if pairing is None or pairing.secret != record["pairing_secret"]:
                raise ApiAnswer(404, "not_found", "No pairing for this device and secret")
            device = self.devices.get(pairing.device_id) if pairing.claimed_name else None
        if device is None:
            return 200, {}, {"status": "pending"}
        # The device logs in with its own credentials from now on.
        self.broker.remove_pairing_user(device.device_id)
        return 200, {}, {"status": "paired", "device_token": device.token,
                         "device_name": device.name}

    def _register_monitors(self, request):
        device = self._device(request)
        record = self._record(request, [("monitors", list)])
        for monitor in record["monitors"]:
            fatal, notes = _record_check(monitor, [("index", int), ("resolution", str),
                                                   ("is_primary", bool)])
            for problem in fatal + notes:
                self._note(f"{request.path}: monitor {monitor!r}: {problem}")
            if fatal:
                raise ApiAnswer(400, "bad_request", "; ".join(fatal))
            if not re.fullmatch(r"[1-9][0-9]*x[1-9][0-9]*", monitor["resolution"]):
                self._note(f"{request.path}: resolution {monitor['resolution']!r}")
        del device
        return 204, {}, None

    def _content(self, request):
        device = self._device(request)
        with self._lock:
            bundle = device.bundle if device.bundle is not None else self.default_bundle
        return 200, {}, bundle

    def _heartbeat(self, request):
        self._device(request)
        record = self._record(request, [("status", str), ("current_media_id", (str, type(None)))])
        if record["status"] not in PLAYBACK_STATUSES:
            self._note(f"{request.path}: status {record['status']!r}")
            raise ApiAnswer(400, "bad_request", "unknown status")
        return 204, {}, None

    # -- feeds and media ---------------------------------------------------------------

    def _board(self, method, token, request):
        if method not in ("GET", "HEAD"):
            raise ApiAnswer(405, "method_not_allowed", f"{method} is not served on boards")
        with self._lock:
            entry = self.boards.get(token)
        if entry is None:
            raise ApiAnswer(404, "not_found", f"No board {token}")
        feed, etag = entry
        if request.headers.get("if-none-match") == etag:
            return 304, {"ETag": etag}, None
        return 200, {"ETag": etag, "Cache-Control": "no-cache"}, feed

    def _static(self, method, relative, request):
        if method not in ("GET", "HEAD"):
            raise ApiAnswer(405, "method_not_allowed", f"{method} is not served on media")
        root = os.path.realpath(self.media_dir)
        path = os.path.realpath(os.path.join(root, relative))
        if not path.startswith(root + os.sep) or not os.path.isfile(path):
            raise ApiAnswer(404, "not_found", f"No media {relative}")
        with open(path, "rb") as file:
            data = file.read()
        headers = {"Content-Type": CONTENT_TYPES.get(os.path.splitext(path)[1],
                                                     "application/octet-stream"),
                   "Accept-Ranges": "bytes", "Cache-Control": self.media_cache_control}
        asked = request.headers.get("range")
        if asked is None:
            return 200, headers, data
        match = re.fullmatch(r"bytes=(\d*)-(\d*)", asked.strip())
        size = len(data)
        if not match or match.group(1) == match.group(2) == "":
            return 200, headers, data  # several ranges, or none readable: the whole file
        first, last = match.groups()
        if first == "":
            start, end = max(0, size - int(last)), size - 1
        else:
            start, end = int(first), min(int(last), size - 1) if last else size - 1
        if start >= size or start > end:
            return 416, {**headers, "Content-Range": f"bytes */{size}"}, b""
        headers["Content-Range"] = f"bytes {start}-{end}/{size}"
        return 206, headers, data[start:end + 1]
