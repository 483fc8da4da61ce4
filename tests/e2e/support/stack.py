"""Everything outside the program that an end-to-end run needs, started and ended together:
the test authority, the media, the broker and the service double.

    stack = ServiceStack().start()
    try:
        with TestDisplay() as display, stack.host(display) as host:
            ...
    finally:
        stack.close()

All of it lives in one temporary folder (the broker in one of its own); `close` ends the
broker by its pid and removes both.
"""

import http.client
import json
import os
import shutil
import tempfile
from dataclasses import dataclass

from broker import Broker
from host import free_port
from media import make_media
from service import PLAYER_ORIGIN, ServiceDouble
from tls import TestTls
from timing import within
from trusted_host import TrustedHost


@dataclass
class Reply:
    status: int
    headers: dict  # lower-case names
    body: bytes

    def json(self):
        return json.loads(self.body) if self.body else None


class ServiceStack:
    def __init__(self, extra_origins=()):
        # Origins granted CORS besides the host's own page, e.g. a browser loading the same
        # player build from a loopback server.
        self.origins = (PLAYER_ORIGIN, *extra_origins)
        self.folder = None
        self.broker = None
        self.service = None

    def start(self):
        self.folder = tempfile.mkdtemp(prefix="tessaryn-e2e-")
        try:
            self.tls = TestTls(os.path.join(self.folder, "tls"))
            media = os.path.join(self.folder, "media")
            make_media(media)
            self.broker = Broker(self.tls, free_port(), free_port())
            self.broker.start()
            self.service = ServiceDouble(self.tls, self.broker, media, free_port(),
                                         self.origins).start()
        except BaseException:
            self.close()
            raise
        return self

    def close(self):
        if self.service:
            self.service.stop()
        if self.broker:
            self.broker.close()
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)

    def overrides(self):
        """The secure-store entries that point the player at this stack."""
        return {"tessaryn.server_url": self.service.base_url,
                "tessaryn.mqtt_url": self.broker.wss_url}

    def host(self, display, home=None, env=None):
        return TrustedHost(display, self.tls, self.overrides(), home=home, env=env)

    def request(self, method, path, body=None, headers=None, origin=None, timeout=within()):
        """One HTTPS request to the double as a test client that trusts only the test
        authority; `body` is sent as JSON unless it is bytes."""
        connection = http.client.HTTPSConnection("127.0.0.1", self.service.port,
                                                 context=self.tls.client_context(),
                                                 timeout=timeout)
        sent = dict(headers or {})
        if origin is not None:
            sent["Origin"] = origin
        if body is not None and not isinstance(body, bytes):
            body = json.dumps(body).encode()
            sent.setdefault("Content-Type", "application/json")
        try:
            connection.request(method, path, body=body, headers=sent)
            response = connection.getresponse()
            return Reply(response.status, {k.lower(): v for k, v in response.getheaders()},
                         response.read())
        finally:
            connection.close()

    def api(self, method, path, body=None, token=None, **options):
        """A call the way the player makes it: Accept JSON, a bearer token for device calls."""
        headers = {"Accept": "application/json"}
        if token is not None:
            headers["Authorization"] = "Bearer " + token
        return self.request(method, "/api/v1" + path, body, headers, **options)
