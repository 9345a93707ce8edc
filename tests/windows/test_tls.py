"""HTTPS from the Windows build under Wine: the i686 test program (the static Qt with its OpenSSL
linked in) trusts one loopback server's certificate in the machine's root store, as an
administrator would, and asks that server and one whose certificate nobody trusts."""
import http.server
import ssl
import subprocess
import threading

import pytest

from installs import run_test_program

BODY = "served over TLS on the loopback"


class HttpsServer:
    """A server on 127.0.0.1 with a self-signed certificate of its own, answering every GET
    with BODY."""

    def __init__(self, folder):
        folder.mkdir()
        key, pem, self.certificate = folder / "key.pem", folder / "certificate.pem", folder / "certificate.der"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", pem], check=True, capture_output=True)
        subprocess.run(["openssl", "x509", "-in", pem, "-outform", "DER", "-out", self.certificate],
                       check=True, capture_output=True)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(pem, key)

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = BODY.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *_):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        # The handshake runs in accept, where a client refusing the certificate ends only that
        # accept (socketserver drops the OSError) and the server goes on serving.
        self.server.socket = context.wrap_socket(self.server.socket, server_side=True)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return "https://127.0.0.1:%d/" % self.server.server_address[1]

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


@pytest.fixture
def https_servers(tmp_path):
    servers = {name: HttpsServer(tmp_path / name) for name in ("trusted", "untrusted")}
    yield servers
    for server in servers.values():
        server.stop()


def test_https_trusts_the_machine_root_store(windows64, builds, tmp_path, https_servers):
    """In the 64-bit prefix, where the i686 product runs as a WOW64 process, as the other test
    programs do."""
    trusted, untrusted = https_servers["trusted"], https_servers["untrusted"]
    run_test_program(windows64, builds, "tst_wintls.exe", tmp_path, env={
        "VARNOK_TLS_TRUSTED_CERTIFICATE": windows64.windows_path(trusted.certificate),
        "VARNOK_TLS_TRUSTED_URL": trusted.url,
        "VARNOK_TLS_UNTRUSTED_URL": untrusted.url,
        "VARNOK_TLS_BODY": BODY})
