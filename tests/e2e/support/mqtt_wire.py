"""A small MQTT 3.1.1 client, over plain TCP or over TLS WebSocket, for the tests' own side.

Debian's command-line MQTT tools speak no WebSocket and are not always installed; this client
lets a test connect as the service, as a device or as a stranger, see the broker's CONNACK
code and SUBACK grants as they are, publish with QoS 0 or 1 and collect what arrives.

    client = MqttClient.tcp(port)
    assert client.connect("svc-1", "service", "secret") == 0
    client.subscribe("tessaryn/devices/+/status")
    message = client.wait_message(lambda m: m.topic.endswith("/status"), timeout=10)
"""

import socket
import ssl
import struct
import threading
import time
from dataclasses import dataclass, field

import websocket_frames
from timing import within

CONNECT, CONNACK, PUBLISH, PUBACK, SUBSCRIBE, SUBACK = 1, 2, 3, 4, 8, 9
PINGREQ, PINGRESP, DISCONNECT = 12, 13, 14
SUBSCRIPTION_REFUSED = 0x80


@dataclass
class Message:
    topic: str
    payload: bytes
    qos: int
    retain: bool
    received_at: float = field(default_factory=time.time)

    def text(self):
        return self.payload.decode("utf-8", "replace")


class _SocketStream:
    def __init__(self, sock):
        self.sock = sock

    def send(self, data):
        self.sock.sendall(data)

    def read_exact(self, count):
        return websocket_frames.read_exact(self.sock, count)

    def close(self):
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()


class WebSocketStream(_SocketStream):
    """The byte stream carried in binary WebSocket frames."""

    def __init__(self, sock, host, path, protocol="mqtt", origin=None):
        super().__init__(sock)
        self._buffer = b""
        self._lock = threading.Lock()
        websocket_frames.handshake(sock, host, path, protocol, origin)

    def _frame(self, opcode, payload):
        with self._lock:
            websocket_frames.send_frame(self.sock, opcode, payload)

    def send(self, data):
        self._frame(websocket_frames.BINARY, data)

    def read_exact(self, count):
        while len(self._buffer) < count:
            _, opcode, payload = websocket_frames.read_frame(self.sock)
            if opcode == websocket_frames.CLOSE:
                raise ConnectionError("WebSocket closed by the server")
            if opcode == websocket_frames.PING:
                self._frame(websocket_frames.PONG, payload)
            elif opcode in (0x0, websocket_frames.TEXT, websocket_frames.BINARY):
                self._buffer += payload
        data, self._buffer = self._buffer[:count], self._buffer[count:]
        return data


def _string(text):
    data = text.encode("utf-8")
    return struct.pack("!H", len(data)) + data


def _remaining_length(length):
    out = b""
    while True:
        digit, length = length % 128, length // 128
        out += bytes([digit | (0x80 if length else 0)])
        if not length:
            return out


class MqttClient:
    def __init__(self, stream):
        self._stream = stream
        self._send_lock = threading.Lock()
        self._state = threading.Condition()
        self._acks = {}
        self._messages = []
        self._next_id = 0
        self.closed = threading.Event()
        self.ended_by = None  # why the connection ended, when it did without close()
        self._reader = None
        self.keepalive = 0

    @classmethod
    def tcp(cls, port, host="127.0.0.1", timeout=within()):
        return cls(_SocketStream(socket.create_connection((host, port), timeout=timeout)))

    @classmethod
    def websocket(cls, port, context, path="/mqtt", host="127.0.0.1", origin=None,
                  timeout=within()):
        """MQTT over TLS WebSocket with the "mqtt" subprotocol, as a browser client opens it."""
        raw = socket.create_connection((host, port), timeout=timeout)
        try:
            sock = context.wrap_socket(raw, server_hostname=host)
            return cls(WebSocketStream(sock, f"{host}:{port}", path, origin=origin))
        except (OSError, ssl.SSLError):
            raw.close()
            raise

    # -- wire --------------------------------------------------------------------------

    def _send(self, kind, flags, body):
        packet = bytes([(kind << 4) | flags]) + _remaining_length(len(body)) + body
        with self._send_lock:
            self._stream.send(packet)

    def _read_packet(self):
        first = self._stream.read_exact(1)[0]
        length, shift = 0, 0
        while True:
            byte = self._stream.read_exact(1)[0]
            length += (byte & 0x7F) << shift
            shift += 7
            if not byte & 0x80:
                break
        return first >> 4, first & 0x0F, self._stream.read_exact(length) if length else b""

    def _packet_id(self):
        self._next_id = self._next_id % 65535 + 1
        return self._next_id

    # -- session -----------------------------------------------------------------------

    def connect(self, client_id, username=None, password=None, clean=True, keepalive=30,
                timeout=within()):
        """The CONNACK return code (0 accepted, 4 bad user name or password, 5 not authorised).
        On 0 the client starts receiving in the background."""
        flags = 0x02 if clean else 0
        payload = _string(client_id)
        if username is not None:
            flags |= 0x80
            payload += _string(username)
        if password is not None:
            flags |= 0x40
            payload += _string(password)
        self._send(CONNECT, 0, _string("MQTT") + bytes([4, flags]) +
                   struct.pack("!H", keepalive) + payload)
        self._stream.sock.settimeout(timeout)
        kind, _, body = self._read_packet()
        if kind != CONNACK or len(body) != 2:
            raise ConnectionError(f"expected CONNACK, got packet type {kind}")
        code = body[1]
        if code != 0:
            self.close()
            return code
        self._stream.sock.settimeout(None)
        self.keepalive = keepalive
        self._reader = threading.Thread(target=self._read_loop, daemon=True)
        self._reader.start()
        if keepalive:
            threading.Thread(target=self._ping_loop, daemon=True).start()
        return 0

    def _read_loop(self):
        try:
            while True:
                kind, flags, body = self._read_packet()
                if kind == PUBLISH:
                    qos = (flags >> 1) & 3
                    (topic_length,) = struct.unpack("!H", body[:2])
                    topic = body[2:2 + topic_length].decode("utf-8", "replace")
                    rest = body[2 + topic_length:]
                    if qos:
                        packet_id, rest = rest[:2], rest[2:]
                        self._send(PUBACK, 0, packet_id)
                    with self._state:
                        self._messages.append(Message(topic, rest, qos, bool(flags & 1)))
                        self._state.notify_all()
                elif kind in (PUBACK, SUBACK):
                    (packet_id,) = struct.unpack("!H", body[:2])
                    with self._state:
                        self._acks[(kind, packet_id)] = body[2:]
                        self._state.notify_all()
        except (OSError, ConnectionError, ValueError) as error:
            if not self.closed.is_set():
                self.ended_by = repr(error)
        finally:
            self.closed.set()
            with self._state:
                self._state.notify_all()

    def _ping_loop(self):
        while not self.closed.wait(max(1, self.keepalive / 2)):
            try:
                self._send(PINGREQ, 0, b"")
            except OSError:
                return

    def _wait_ack(self, kind, packet_id, timeout):
        deadline = time.time() + timeout
        with self._state:
            while (kind, packet_id) not in self._acks:
                remaining = deadline - time.time()
                if self.closed.is_set():
                    raise ConnectionError(f"no acknowledgement (packet type {kind}) from the "
                                          f"broker: the connection ended ({self.ended_by})")
                if remaining <= 0:
                    raise TimeoutError(f"no acknowledgement (packet type {kind}) from the broker "
                                       f"within {timeout} s")
                self._state.wait(remaining)
            return self._acks.pop((kind, packet_id))

    def subscribe(self, topic, qos=1, timeout=within()):
        """The granted QoS, or SUBSCRIPTION_REFUSED (0x80)."""
        packet_id = self._packet_id()
        self._send(SUBSCRIBE, 0x2, struct.pack("!H", packet_id) + _string(topic) + bytes([qos]))
        return self._wait_ack(SUBACK, packet_id, timeout)[0]

    def publish(self, topic, payload, qos=0, retain=False, timeout=within()):
        if isinstance(payload, str):
            payload = payload.encode("utf-8")
        body = _string(topic)
        if qos:
            packet_id = self._packet_id()
            body += struct.pack("!H", packet_id)
        self._send(PUBLISH, (qos << 1) | int(retain), body + payload)
        if qos:
            self._wait_ack(PUBACK, packet_id, timeout)

    def messages(self):
        with self._state:
            return list(self._messages)

    def message_count(self):
        with self._state:
            return len(self._messages)

    def wait_message(self, predicate=None, timeout=within(), after=0):
        """The first received message from position `after` on that matches, waiting for it;
        None on time-out."""
        deadline = time.time() + timeout
        with self._state:
            while True:
                for message in self._messages[after:]:
                    if predicate is None or predicate(message):
                        return message
                remaining = deadline - time.time()
                if remaining <= 0:
                    return None
                self._state.wait(remaining)

    def close(self, graceful=True):
        if graceful and not self.closed.is_set():
            try:
                self._send(DISCONNECT, 0, b"")
            except OSError:
                pass
        self._stream.close()
        self.closed.set()
        if self._reader and self._reader is not threading.current_thread():
            self._reader.join(timeout=5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
