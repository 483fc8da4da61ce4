"""Debian's mosquitto as the service's broker: MQTT over TLS WebSocket on loopback for the
player, a plain 127.0.0.1 listener for the service side, and per-user logins and ACLs through
the dynamic-security plugin (a password file cannot hold the pairing user's ":").

Who may do what, by topic ("tessaryn/devices/" + id + "/commands" and ".../status"):
- the pairing user "pairing:" + id (password: the pairing secret) subscribes to its commands;
- the device user id (password: the device token) subscribes to its commands and publishes
  on its status topic;
- only the service user publishes commands; it also reads every status topic.
Anything else is refused; a login that the plugin does not know answers CONNACK 5.
"""

import base64
import hashlib
import json
import os
import pwd
import secrets
import shutil
import subprocess
import tempfile
import threading
import time

from mqtt_wire import MqttClient, SUBSCRIPTION_REFUSED
from timing import within

PLUGIN = "/usr/lib/x86_64-linux-gnu/mosquitto_dynamic_security.so"
MOSQUITTO = "/usr/sbin/mosquitto"
CONTROL_TOPIC = "$CONTROL/dynamic-security/v1"
SERVICE_USER = "tessaryn-service"
ADMIN_USER = "dynsec-admin"


def commands_topic(device_id):
    return f"tessaryn/devices/{device_id}/commands"


def status_topic(device_id):
    return f"tessaryn/devices/{device_id}/status"


def pairing_user(device_id):
    return f"pairing:{device_id}"


def _dynsec_client(username, password, roles):
    # The plugin's own stored form: PBKDF2-SHA512 over raw salt bytes, 101 rounds.
    salt = os.urandom(12)
    digest = hashlib.pbkdf2_hmac("sha512", password.encode(), salt, 101, 64)
    return {"username": username, "password": base64.b64encode(digest).decode(),
            "salt": base64.b64encode(salt).decode(), "iterations": 101,
            "roles": [{"rolename": role} for role in roles]}


def _acl(kind, topic):
    return {"acltype": kind, "topic": topic, "allow": True}


def _removal(username, role):
    """The commands that remove a login and its role. The service's threads change one login
    at once (a device asks for a new PIN while its unpairing is still being carried out); were
    a role deleted while a login still held it, mosquitto 2.0.11 would keep a dangling pointer
    to it and crash on a later command, so the login goes first (which also ends its live
    connections) and a change of a login is always one message."""
    return ({"command": "deleteClient", "username": username},
            {"command": "deleteRole", "rolename": role})


def _already_gone(response):
    """Deleting what is not there leaves it not there: no failure."""
    return (response.get("command", "").startswith("delete")
            and "not found" in response.get("error", "").lower())


class BrokerError(RuntimeError):
    pass


class Broker:
    def __init__(self, tls, tcp_port, wss_port):
        self.tls = tls
        self.tcp_port = tcp_port
        self.wss_port = wss_port
        self.admin_password = secrets.token_urlsafe(18)
        self.service_password = secrets.token_urlsafe(18)
        # Its own folder for its files, plugin state and sessions.
        self.directory = tempfile.mkdtemp(prefix="tessaryn-broker-")
        self.process = None
        self._admin = None
        self.service = None
        self._earlier_status = []  # what the service read before a restart
        self._control_lock = threading.Lock()
        self._prepare()

    @property
    def wss_url(self):
        return f"wss://127.0.0.1:{self.wss_port}/mqtt"

    def _path(self, name):
        return os.path.join(self.directory, name)

    def _prepare(self):
        shutil.copyfile(self.tls.server_cert, self._path("server.crt"))
        shutil.copyfile(self.tls.server_key, self._path("server.key"))
        state = {
            "defaultACLAccess": {"publishClientSend": False, "publishClientReceive": True,
                                 "subscribe": False, "unsubscribe": True},
            "clients": [_dynsec_client(ADMIN_USER, self.admin_password, ["admin"]),
                        _dynsec_client(SERVICE_USER, self.service_password, ["service"])],
            "groups": [],
            "roles": [
                {"rolename": "admin", "acls": [
                    _acl("publishClientSend", "$CONTROL/dynamic-security/#"),
                    _acl("publishClientReceive", "$CONTROL/dynamic-security/#"),
                    _acl("subscribePattern", "$CONTROL/dynamic-security/#")]},
                {"rolename": "service", "acls": [
                    _acl("publishClientSend", commands_topic("+")),
                    _acl("subscribePattern", status_topic("+"))]},
            ],
        }
        with open(self._path("dynamic-security.json"), "w", encoding="utf-8") as file:
            json.dump(state, file)
        with open(self._path("mosquitto.conf"), "w", encoding="utf-8") as conf:
            # As the test's own user: as root mosquitto would switch to its own user, which
            # cannot reach a private temporary folder.
            conf.write(f"""user {pwd.getpwuid(os.geteuid()).pw_name}
per_listener_settings false
allow_anonymous false
plugin {PLUGIN}
plugin_opt_config_file {self._path("dynamic-security.json")}
persistence true
persistence_location {self.directory}/
log_dest file {self._path("mosquitto.log")}
log_dest stderr
log_type error
log_type warning
log_type notice
log_type information
connection_messages true
log_timestamp_format mosquitto %H:%M:%S

listener {self.tcp_port} 127.0.0.1

listener {self.wss_port} lo
protocol websockets
certfile {self._path("server.crt")}
keyfile {self._path("server.key")}
""")

    # -- process -----------------------------------------------------------------------

    def start(self, timeout=within()):
        # Its log goes to the test's standard error as well as to its file, so that ctest
        # shows it beside the output of a test that failed, even one that ctest ended on a
        # time-out, after which nothing of the test's own runs to print it.
        self.process = subprocess.Popen([MOSQUITTO, "-c", self._path("mosquitto.conf")],
                                        stdout=subprocess.DEVNULL)
        deadline = time.time() + timeout
        while True:
            if self.process.poll() is not None:
                raise BrokerError(f"mosquitto exited {self.process.returncode} (its output is "
                                  "above)")
            try:
                admin = MqttClient.tcp(self.tcp_port)
                code = admin.connect(f"admin-{secrets.token_hex(4)}", ADMIN_USER,
                                     self.admin_password)
                if code != 0:
                    raise BrokerError(f"the broker refused its administrator: {code}")
                break
            except OSError:
                if time.time() > deadline:
                    self.stop()
                    raise BrokerError("mosquitto did not open its listener")
                time.sleep(0.05)
        self._admin = admin
        if admin.subscribe(CONTROL_TOPIC + "/response") == SUBSCRIPTION_REFUSED:
            raise BrokerError("the administrator may not read the plugin's answers")
        self.service = MqttClient.tcp(self.tcp_port)
        if self.service.connect(f"service-{secrets.token_hex(4)}", SERVICE_USER,
                                self.service_password) != 0:
            raise BrokerError("the broker refused the service user")
        if self.service.subscribe(status_topic("+"), qos=0) == SUBSCRIPTION_REFUSED:
            raise BrokerError("the service may not read status topics")
        return self

    def stop(self):
        if self.service:
            self._earlier_status += self.service.messages()
        for client in (self._admin, self.service):
            if client:
                client.close(graceful=False)
        self._admin = self.service = None
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def close(self):
        self.stop()
        shutil.rmtree(self.directory, ignore_errors=True)

    def _process_state(self):
        """Whether mosquitto still runs, for a connection to it that ended; a crash shows as a
        negative signal number."""
        try:
            return f"mosquitto ended with {self.process.wait(timeout=2)}"
        except subprocess.TimeoutExpired:
            return "mosquitto still runs"

    def log(self):
        try:
            with open(self._path("mosquitto.log"), encoding="utf-8", errors="replace") as file:
                return file.read()
        except OSError:
            return ""

    # -- users -------------------------------------------------------------------------

    def _control(self, *commands, timeout=within()):
        """Sends `commands` in one message, which the plugin carries out in order before it
        reads the next one, so that no other thread's command falls between them."""
        with self._control_lock:
            marker = self._admin.message_count()
            try:
                self._admin.publish(CONTROL_TOPIC, json.dumps({"commands": list(commands)}),
                                    qos=1)
            except OSError as error:
                raise BrokerError(f"{error} ({self._process_state()}) at {commands}") from error
            reply = self._admin.wait_message(
                lambda m: m.topic == CONTROL_TOPIC + "/response", timeout, after=marker)
        if reply is None:
            raise BrokerError(f"no answer from the plugin to {commands} "
                              f"({self._process_state()})")
        responses = json.loads(reply.payload).get("responses", [])
        failed = [r for r in responses if r.get("error") and not _already_gone(r)]
        if failed:
            raise BrokerError(f"the plugin refused {failed}")
        return responses

    def _replace_user(self, username, password, role, acls):
        self._control(
            *_removal(username, role),
            {"command": "createRole", "rolename": role, "acls": acls},
            {"command": "createClient", "username": username, "password": password,
             "roles": [{"rolename": role}]})

    def _remove_user(self, username, role):
        self._control(*_removal(username, role))

    def add_pairing_user(self, device_id, secret):
        self._replace_user(pairing_user(device_id), secret, f"pairing-{device_id}",
                           [_acl("subscribeLiteral", commands_topic(device_id))])

    def remove_pairing_user(self, device_id):
        self._remove_user(pairing_user(device_id), f"pairing-{device_id}")

    def add_device_user(self, device_id, token):
        self._replace_user(device_id, token, f"device-{device_id}",
                           [_acl("subscribeLiteral", commands_topic(device_id)),
                            _acl("publishClientSend", status_topic(device_id))])

    def remove_device_user(self, device_id):
        self._remove_user(device_id, f"device-{device_id}")

    # -- the service's side of the topics -----------------------------------------------

    def publish_command(self, device_id, command_type, payload=None):
        """A DeviceCommand on the device's command topic, QoS 1, as the service sends it."""
        message = {"type": command_type, "ts": int(time.time() * 1000),
                   "payload": {} if payload is None else payload}
        self.service.publish(commands_topic(device_id), json.dumps(message), qos=1)
        return message

    def status_messages(self, device_id=None):
        """What arrived on status topics, oldest first: (received_at, device id, parsed JSON or
        the text when it is not JSON)."""
        prefix, suffix = "tessaryn/devices/", "/status"
        out = []
        current = self.service.messages() if self.service else []
        for message in self._earlier_status + current:
            if not message.topic.startswith(prefix):
                continue
            owner = message.topic[len(prefix):-len(suffix)]
            if device_id is not None and owner != device_id:
                continue
            try:
                body = json.loads(message.payload)
            except ValueError:
                body = message.text()
            out.append((message.received_at, owner, body))
        return out
