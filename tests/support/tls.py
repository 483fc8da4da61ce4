"""A certificate authority made for one test run, and a server certificate for loopback.

The authority lives only in the run's temporary folder; the host trusts it through a CA bundle
that the launcher mounts in a private namespace, and Python clients through `client_context`.
"""

import os
import shutil
import ssl
import subprocess

SYSTEM_BUNDLE = "/etc/ssl/certs/ca-certificates.crt"


def _openssl(*arguments, cwd):
    subprocess.run(["openssl", *arguments], cwd=cwd, check=True, capture_output=True, timeout=30)


class TestTls:
    """Files: `ca_cert`, `server_cert`, `server_key`, and `bundle` (the system's CAs plus ours)."""

    def __init__(self, directory):
        self.directory = directory
        os.makedirs(directory, exist_ok=True)
        self.ca_cert = os.path.join(directory, "ca.crt")
        self.server_cert = os.path.join(directory, "server.crt")
        self.server_key = os.path.join(directory, "server.key")
        self.bundle = os.path.join(directory, "ca-certificates.crt")
        self._make()

    def _make(self):
        d = self.directory
        curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        _openssl("req", "-x509", *curve, "-keyout", "ca.key", "-out", "ca.crt", "-days", "2",
                 "-subj", "/CN=Tessaryn loopback test CA",
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=d)
        _openssl("req", *curve, "-keyout", "server.key", "-out", "server.csr",
                 "-subj", "/CN=localhost", cwd=d)
        with open(os.path.join(d, "server.ext"), "w", encoding="ascii") as ext:
            ext.write("basicConstraints=critical,CA:FALSE\n"
                      "keyUsage=critical,digitalSignature\n"
                      "extendedKeyUsage=serverAuth\n"
                      "subjectAltName=IP:127.0.0.1,DNS:localhost\n")
        _openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
                 "-CAcreateserial", "-out", "server.crt", "-days", "2",
                 "-extfile", "server.ext", cwd=d)
        shutil.copyfile(SYSTEM_BUNDLE, self.bundle)
        with open(self.bundle, "a", encoding="ascii") as bundle, \
                open(self.ca_cert, encoding="ascii") as ca:
            bundle.write("\n" + ca.read())
        os.chmod(self.server_key, 0o600)

    def server_context(self):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(self.server_cert, self.server_key)
        return context

    def client_context(self):
        """Trusts only the test authority, and checks the host name as a browser would."""
        return ssl.create_default_context(cafile=self.ca_cert)
