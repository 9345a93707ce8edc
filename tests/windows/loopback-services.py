#!/usr/bin/env python3
"""The installer's web services for a test, on 127.0.0.1 only: the banner list, its picture and
the start-up report. Writes its port to PORT_FILE once listening and one line per request to
LOG_FILE: method, target, then the body for a POST.

usage: loopback-services.py PORT_FILE LOG_FILE PICTURE_PNG
"""
import http.server
import json
import os
import sys

port_file, log_file, picture_file = sys.argv[1:4]
picture = open(picture_file, "rb").read()
banner_list = json.dumps({"data": [{"title": "西湖夜色", "img_url": "/travel/loopback.png"}]}).encode()


class Services(http.server.BaseHTTPRequestHandler):
    def record(self, body=b""):
        with open(log_file, "a", encoding="utf-8") as log:
            log.write(f"{self.command} {self.path} {body.decode('utf-8', 'replace')}".rstrip() + "\n")

    def answer(self, status, content_type, body):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        self.record()
        if self.path.startswith("/tools/banner/list/city?"):
            self.answer(200, "application/json", banner_list)
        elif self.path == "/travel/loopback.png":
            self.answer(200, "image/png", picture)
        else:
            self.answer(404, "text/plain", b"not here")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.record(self.rfile.read(length))
        self.answer(200, "application/json", b'{"code":0}')

    def log_message(self, *_):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Services)
# Written whole, then renamed, so a reader never sees half a number.
with open(port_file + ".part", "w") as out:
    out.write(str(server.server_address[1]))
os.replace(port_file + ".part", port_file)
server.serve_forever()
