"""The installer's web services for a test, on 127.0.0.1 only: the banner list, its picture and
the start-up report. Every request is recorded: method, target, then the body of a POST."""
import http.server
import json
import threading
import time

BANNER_PATH = "/travel/loopback.png"


class LoopbackServices:
    def __init__(self, server, thread):
        self.server, self.thread = server, thread
        self.requests = []
        self.picture = b""
        self.lock = threading.Lock()

    @classmethod
    def start(cls):
        services = None

        class Handler(http.server.BaseHTTPRequestHandler):
            def record(self, body=b""):
                with services.lock:
                    services.requests.append(f"{self.command} {self.path} {body.decode('utf-8', 'replace')}".rstrip())

            def answer(self, status, content_type, body):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def do_GET(self):
                self.record()
                if self.path.startswith("/tools/banner/list/city?"):
                    banners = {"data": [{"title": "西湖夜色", "img_url": BANNER_PATH}]}
                    self.answer(200, "application/json", json.dumps(banners).encode())
                elif self.path == BANNER_PATH:
                    self.answer(200, "image/png", services.picture)
                else:
                    self.answer(404, "text/plain", b"not here")

            def do_POST(self):
                length = int(self.headers.get("Content-Length", "0"))
                self.record(self.rfile.read(length))
                self.answer(200, "application/json", b'{"code":0}')

            def log_message(self, *_):
                pass

        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        thread = threading.Thread(target=server.serve_forever, daemon=True)
        services = cls(server, thread)
        thread.start()
        return services

    @property
    def origin(self):
        return "http://127.0.0.1:%d" % self.server.server_address[1]

    def host_overrides(self):
        """The installer's environment that sends every service request here."""
        return {"VARNOK_%s_HOST%s" % (name, suffix): self.origin
                for name in ("WEBAPI", "PICTURE", "REPORT") for suffix in ("", "_TEST")}

    def wait_for(self, predicate, seconds=10):
        """The first request the predicate accepts, waiting for it up to the time given."""
        deadline = time.monotonic() + seconds
        while True:
            with self.lock:
                found = next((request for request in self.requests if predicate(request)), None)
            if found or time.monotonic() > deadline:
                return found
            time.sleep(0.25)

    def stop(self):
        self.server.shutdown()
        self.server.server_close()
