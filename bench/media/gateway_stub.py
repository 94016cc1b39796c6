# A loopback stand-in for the media gateway in its own process, for the media
# generation benchmarks. Below "/one/v1" it takes video tasks at the Seedance
# native path, below "/four/v1" only at the last fallback path
# ("videos/generations"). A taken POST is read in full and answered with a
# task id; any other POST is refused with 404 before its body is read (as a
# gateway without that route answers a request that waits for "100
# Continue"). GETs serve files from the folder given.
import http.server
import os
import sys


ACCEPTED = ("/one/v1/contents/generations/tasks", "/four/v1/videos/generations")


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_expect_100(self):
        if self.path in ACCEPTED:
            return super().handle_expect_100()
        self.send_response(404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", "2")
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(b"{}")
        self.close_connection = True
        return False

    def do_POST(self):
        left = int(self.headers.get("Content-Length", "0"))
        while left > 0:
            chunk = self.rfile.read(min(left, 1 << 20))
            if not chunk:
                break
            left -= len(chunk)
        body = b'{"id": "t1"}'
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


if __name__ == "__main__":
    os.chdir(sys.argv[2])
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    print("ready", flush=True)
    server.serve_forever()
