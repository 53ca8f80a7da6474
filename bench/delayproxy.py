#!/usr/bin/env python3
"""A small HTTP/1.1 proxy on 127.0.0.1 that answers every GET a fixed delay late, and
optionally sends each connection's bodies no faster than a given rate.

It stands in front of the static file server so that the round trips and the bandwidth of
a real network show. Each client connection keeps its own keep-alive connection upstream.
The first line on stdout is the port it listens on; every answered request is logged as
"<client connection number> <status> <path>" to the log file.

    delayproxy.py --upstream-port N --delay-ms 20 --log FILE [--port 0] [--rate-bytes 2000000]
"""

import argparse
import http.client
import http.server
import itertools
import sys
import threading
import time


PACE_CHUNK = 64 * 1024


def make_handler(upstream_port, delay_s, log, rate):
    connection_numbers = itertools.count(1)
    log_lock = threading.Lock()

    class DelayingHandler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        disable_nagle_algorithm = True

        def setup(self):
            super().setup()
            self.connection_number = next(connection_numbers)
            self.upstream = None

        def finish(self):
            if self.upstream is not None:
                self.upstream.close()
            super().finish()

        def fetch_upstream(self):
            for attempt in range(2):
                if self.upstream is None:
                    self.upstream = http.client.HTTPConnection("127.0.0.1", upstream_port, timeout=60)
                try:
                    self.upstream.request("GET", self.path, headers={"Host": "127.0.0.1"})
                    reply = self.upstream.getresponse()
                    return reply, reply.read()
                except (http.client.HTTPException, OSError):
                    # The server closed the kept-alive connection: open a new one once.
                    self.upstream.close()
                    self.upstream = None
                    if attempt == 1:
                        raise
            raise AssertionError("unreachable")

        def do_GET(self):
            time.sleep(delay_s)
            try:
                reply, body = self.fetch_upstream()
            except (http.client.HTTPException, OSError) as error:
                body = str(error).encode()
                status, reason, content_type = 502, "Bad Gateway", "text/plain"
            else:
                status, reason = reply.status, reply.reason
                content_type = reply.getheader("Content-Type", "application/octet-stream")
            head = (f"HTTP/1.1 {status} {reason}\r\n"
                    f"Content-Type: {content_type}\r\n"
                    f"Content-Length: {len(body)}\r\n"
                    f"\r\n").encode("latin-1")
            if rate <= 0:
                self.wfile.write(head + body)
            else:
                self.wfile.write(head)
                self.paced_write(body)
            with log_lock:
                log.write(f"{self.connection_number} {status} {self.path}\n")
                log.flush()

        def paced_write(self, body):
            # Bytes leave no faster than the rate, measured from the first one of the body.
            started = time.monotonic()
            for offset in range(0, len(body), PACE_CHUNK):
                chunk = body[offset:offset + PACE_CHUNK]
                self.wfile.write(chunk)
                due = started + (offset + len(chunk)) / rate
                wait = due - time.monotonic()
                if wait > 0:
                    time.sleep(wait)

        def log_message(self, format, *args):
            pass

    return DelayingHandler


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--upstream-port", type=int, required=True)
    parser.add_argument("--delay-ms", type=float, required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--rate-bytes", type=float, default=0,
                        help="bytes per second per connection; 0 for no cap")
    args = parser.parse_args()

    with open(args.log, "a", encoding="utf-8") as log:
        handler = make_handler(args.upstream_port, args.delay_ms / 1000.0, log, args.rate_bytes)
        server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
        server.daemon_threads = True
        print(server.server_address[1], flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
        finally:
            server.server_close()


if __name__ == "__main__":
    sys.exit(main())
