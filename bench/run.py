#!/usr/bin/env python3
"""Runs every benchmark of the tool and prints each result as a ratio against another
program measured side by side in the same run.

The machines are shared and noisy, so the contenders of a benchmark run in turn, their
order alternating from one round to the next, and each result is the median and the
min-max of the per-round ratios. Nothing here asserts a time: goals are printed beside
the figures.

    bench/run.py [--build build-bench] [--pairs 9] [--only a,b,c,d,e,f,catalogue,hostile,stop,outage,limit]

The hostile-input section has no contender: each hostile page or playlist is read once
in a process of its own, and its processor time and peak memory are printed against the
goal of 2 s and 200 MB per input (the wall-clock time beside them). The stop section has
none either: the time from a press of "停止下载" to the end of the walk, and to the server
seeing the hang-up, is printed against the goal of 200 ms, and the time from SIGTERM to the
exit of the program's window walking a lesson, with a segment in flight, against 500 ms.

The limit section (run only when named) has none: one transfer, then two side by side, on
an engine held to 1 MB/s, each run for 60 s against a large file on nginx; the average rate
over all transfers is printed against the goal of the cap ±10 %.

Needs nginx, ffmpeg, curl, openssl and GNU time (`make bench` installs them) and the benchmark
programs built in the build folder.
"""

import argparse
import json
import select
import struct
import threading
import os
import resource
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

# The media of each lesson: ffmpeg's test pattern and a tone, cut into HLS segments of 1 s
# (a key frame every second). A recipe's text is kept beside its media, so a changed recipe
# regenerates it.
def encode(size, rate, seconds, video, audio_rate, audio, filters=()):
    return (["-f", "lavfi", "-i", f"testsrc2=size={size}:rate={rate}",
             "-f", "lavfi", "-i", f"sine=frequency=440:sample_rate={audio_rate}", "-t", str(seconds)]
            + (["-vf", ",".join(filters)] if filters else [])
            + ["-c:v", "libx264", "-preset", "ultrafast"] + video
            + ["-g", str(rate), "-keyint_min", str(rate), "-sc_threshold", "0", "-c:a", "aac"] + audio)


def cut(prefix):
    return ["-f", "hls", "-hls_time", "1", "-hls_list_size", "0",
            "-hls_segment_filename", f"{prefix}%04d.ts", "lesson.m3u8"]


RECIPES = {
    # 400 segments at about 2 Mbit/s: about 250 KB each.
    "a": [encode("640x360", 25, 400, ["-b:v", "1800k", "-minrate", "1800k", "-maxrate", "1800k",
                                       "-bufsize", "1800k", "-x264-params", "nal-hrd=cbr"],
                 48000, ["-b:a", "96k"]) + cut("a")],
    # 2,000 segments at about 64 kbit/s: about 8 KB each.
    "b": [encode("160x90", 10, 2000, ["-b:v", "30k", "-maxrate", "30k", "-bufsize", "30k"],
                 22050, ["-ac", "1", "-b:a", "16k"]) + cut("b")],
    # 40 segments of about 25 MB: an 8 s noisy clip at about 200 Mbit/s, encoded once, then
    # stream-copied five times over into one continuous stream and cut.
    "c": [encode("1280x720", 25, 8, ["-qp", "12"], 48000, ["-b:a", "128k"], filters=["noise=alls=30:allf=t"])
          + ["-f", "mpegts", "clip.ts"],
          ["-stream_loop", "4", "-i", "clip.ts", "-c", "copy"] + cut("c")],
    # 20 segments of about 40 KB: the small lesson the outage benchmark walks twelve times.
    "o": [encode("320x180", 10, 20, ["-b:v", "250k", "-maxrate", "250k", "-bufsize", "250k"],
                 22050, ["-ac", "1", "-b:a", "32k"]) + cut("o")],
}

DELAY_MS = 20
RATE_BYTES = 2_000_000
GOALS = {
    ("a", "curl+cat"): 1.10, ("a", "ffmpeg"): 1.0, ("a cpu", "curl+cat"): 1.2,
    ("b", "curl+cat"): 1.10, ("b", "ffmpeg"): 2.0, ("b cpu", "curl+cat"): 1.2,
    ("d", "curl+cat"): 0.30, ("d", "ffmpeg"): 0.30,
    ("e", "curl+cat"): 0.35, ("e", "ffmpeg"): 0.35,
    ("merge c", "cat then sync"): 2.0, ("merge c", "ffmpeg concat"): 1.0, ("catalogue", "gumbo"): 1.5,
    ("f", "ffmpeg"): 0.6, ("f", "plain"): 1.15,
}
# Lesson (f): lesson (a) with every segment encrypted (AES-128-CBC, one key, the media
# sequence number as IV), made from (a)'s segments by openssl.
ENCRYPTION_KEY = "000102030405060708090a0b0c0d0e0f"
# The longest time the driver's event loop went without serving its 5 ms heartbeat.
GAP_GOAL_S = 0.030
CONNECTIONS_GOAL = 4
LESSON_TITLES = {"a": "lesson (a): 400 x 250 KB", "b": "lesson (b): 2,000 x 8 KB",
                 "c": "lesson (c): 40 x 25 MB", "d": "lesson (d): (a) with 20 ms per request",
                 "e": "lesson (e): (a) at 2 MB/s per connection", "f": "lesson (f): (a) encrypted with AES-128"}


def log(text):
    print(text, flush=True)


def child_env():
    env = dict(os.environ)
    for name in ("http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
        env.pop(name, None)
    env["no_proxy"] = "127.0.0.1,localhost"
    env["QT_QPA_PLATFORM"] = "offscreen"
    return env


ENV = child_env()


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def wait_for_port(port, process, what, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"{what} exited at start (code {process.returncode})")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"{what} does not answer on 127.0.0.1:{port}")


# ---------------------------------------------------------------- media

class Lesson:
    def __init__(self, name, folder):
        self.name = name
        self.folder = folder
        with open(os.path.join(folder, "lesson.m3u8"), encoding="utf-8") as playlist:
            self.segments = [line.strip() for line in playlist
                             if line.strip() and not line.startswith("#")]
        self.total_bytes = sum(os.path.getsize(os.path.join(folder, s)) for s in self.segments)
        # The plain stream of the lesson: the segments as served, or decrypted.
        self.output_bytes = self.total_bytes

    def describe(self):
        sizes = sorted(os.path.getsize(os.path.join(self.folder, s)) for s in self.segments)
        return (f"{len(self.segments)} segments, median {sizes[len(sizes) // 2] / 1000:.0f} KB, "
                f"{self.total_bytes / 1e6:.1f} MB in all")


def make_lesson(media_root, name):
    folder = os.path.join(media_root, name)
    stamp_path = os.path.join(folder, "recipe.json")
    recipe = json.dumps(RECIPES[name])
    try:
        with open(stamp_path, encoding="utf-8") as stamp:
            if stamp.read() == recipe:
                return Lesson(name, folder)
    except OSError:
        pass
    log(f"generating lesson ({name}) with ffmpeg (kept in {folder} for later runs)")
    started = time.monotonic()
    fresh_dir(folder)
    for step in RECIPES[name]:
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y"] + step, cwd=folder, check=True)
    clip = os.path.join(folder, "clip.ts")
    if os.path.exists(clip):
        os.remove(clip)
    with open(stamp_path, "w", encoding="utf-8") as stamp:
        stamp.write(recipe)
    log(f"  done in {time.monotonic() - started:.0f} s")
    return Lesson(name, folder)


def make_encrypted_lesson(media_root, plain):
    folder = os.path.join(media_root, "f")
    stamp_path = os.path.join(folder, "recipe.json")
    recipe = json.dumps({"from": RECIPES[plain.name], "key": ENCRYPTION_KEY})
    try:
        with open(stamp_path, encoding="utf-8") as stamp:
            done = stamp.read() == recipe
    except OSError:
        done = False
    if not done:
        log(f"encrypting lesson ({plain.name}) into lesson (f) with openssl (kept in {folder})")
        fresh_dir(folder)
        with open(os.path.join(folder, "key.bin"), "wb") as key:
            key.write(bytes.fromhex(ENCRYPTION_KEY))
        lines = []
        with open(os.path.join(plain.folder, "lesson.m3u8"), encoding="utf-8") as source:
            for line in source:
                lines.append(line)
                if line.startswith("#EXT-X-MEDIA-SEQUENCE"):
                    lines.append('#EXT-X-KEY:METHOD=AES-128,URI="key.bin"\n')
        if not any(line.startswith("#EXT-X-KEY") for line in lines):
            raise RuntimeError(f"no EXT-X-MEDIA-SEQUENCE line in lesson ({plain.name})'s playlist")
        for sequence, name in enumerate(plain.segments):
            subprocess.run(["openssl", "enc", "-aes-128-cbc", "-K", ENCRYPTION_KEY, "-iv", f"{sequence:032x}",
                            "-in", os.path.join(plain.folder, name), "-out", os.path.join(folder, name)],
                           check=True)
        with open(os.path.join(folder, "lesson.m3u8"), "w", encoding="utf-8") as playlist:
            playlist.writelines(lines)
        with open(stamp_path, "w", encoding="utf-8") as stamp:
            stamp.write(recipe)
    lesson = Lesson("f", folder)
    lesson.output_bytes = plain.total_bytes
    return lesson


# ---------------------------------------------------------------- servers

class Nginx:
    """nginx serving the media folder on 127.0.0.1, everything it writes under scratch."""

    def __init__(self, media_root, scratch):
        self.dir = fresh_dir(os.path.join(scratch, "nginx"))
        self.port = free_port()
        self.access_log = os.path.join(self.dir, "access.log")
        for temp in ("body", "proxy", "fastcgi", "uwsgi", "scgi"):
            os.makedirs(os.path.join(self.dir, temp))
        as_root = "user root;\n" if os.geteuid() == 0 else ""
        d = self.dir
        config = f"""{as_root}worker_processes 1;
daemon off;
pid {d}/nginx.pid;
error_log {d}/error.log warn;
events {{ worker_connections 512; }}
http {{
    log_format bench '$connection $connection_requests $status $body_bytes_sent "$request"';
    access_log {self.access_log} bench;
    client_body_temp_path {d}/body;
    proxy_temp_path {d}/proxy;
    fastcgi_temp_path {d}/fastcgi;
    uwsgi_temp_path {d}/uwsgi;
    scgi_temp_path {d}/scgi;
    sendfile on;
    tcp_nopush on;
    tcp_nodelay on;
    keepalive_timeout 300s;
    keepalive_requests 1000000;
    types {{ application/vnd.apple.mpegurl m3u8; video/mp2t ts; }}
    default_type application/octet-stream;
    server {{
        listen 127.0.0.1:{self.port};
        root {media_root};
    }}
}}
"""
        self.config = os.path.join(d, "nginx.conf")
        with open(self.config, "w", encoding="utf-8") as out:
            out.write(config)
        self.process = subprocess.Popen(["nginx", "-p", d + "/", "-c", self.config, "-e", f"{d}/error.log"],
                                        stdin=subprocess.DEVNULL)
        try:
            wait_for_port(self.port, self.process, "nginx")
        except RuntimeError:
            self.stop()
            with open(os.path.join(d, "error.log"), encoding="utf-8", errors="replace") as errors:
                sys.stderr.write(errors.read())
            raise

    def url(self, path):
        return f"http://127.0.0.1:{self.port}/{path}"

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGQUIT)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class DelayProxy:
    def __init__(self, upstream_port, scratch, name, delay_ms=0, rate_bytes=0):
        self.access_log = os.path.join(scratch, f"proxy-{name}.log")
        open(self.access_log, "w").close()
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "delayproxy.py"), "--upstream-port", str(upstream_port),
             "--delay-ms", str(delay_ms), "--rate-bytes", str(rate_bytes), "--log", self.access_log],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
        self.port = int(self.process.stdout.readline())
        wait_for_port(self.port, self.process, "the delaying proxy")

    def url(self, path):
        return f"http://127.0.0.1:{self.port}/{path}"

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)


class OutageProxy:
    """A TCP front for the static file server that the outage benchmark takes away for a
    while: nothing listens (every connection refused), or every request is answered 503.
    Taking it away also cuts the connections open at that moment."""

    def __init__(self, upstream_port):
        self.upstream_port = upstream_port
        self.port = free_port()
        self.mode = "pass"
        self.lock = threading.Lock()
        self.open = set()
        self.listener = None
        self.stopping = False
        self._listen()
        self.thread = threading.Thread(target=self._accept_loop, daemon=True)
        self.thread.start()

    def _listen(self):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self.port))
        listener.listen(64)
        listener.settimeout(0.05)
        self.listener = listener

    def url(self, path):
        return f"http://127.0.0.1:{self.port}/{path}"

    def set_mode(self, mode):
        with self.lock:
            self.mode = mode
            if mode == "refuse" and self.listener is not None:
                self.listener.close()
                self.listener = None
            elif mode != "refuse" and self.listener is None:
                self._listen()
            if mode != "pass":
                for connection in list(self.open):
                    try:
                        connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                        connection.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass

    def _accept_loop(self):
        while not self.stopping:
            with self.lock:
                listener = self.listener
            if listener is None:
                time.sleep(0.01)
                continue
            try:
                client, _ = listener.accept()
            except OSError:
                continue
            # The mode of the moment it was accepted, and cut with the rest when it changes.
            with self.lock:
                mode = self.mode
                self.open.add(client)
            threading.Thread(target=self._serve, args=(client, mode), daemon=True).start()

    def _serve(self, client, mode):
        try:
            if mode == "busy":
                request = b""
                while b"\r\n\r\n" not in request:
                    got = client.recv(4096)
                    if not got:
                        break
                    request += got
                client.sendall(b"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 4\r\n"
                               b"Connection: close\r\n\r\nbusy")
            else:
                self._forward(client)
        except OSError:
            pass
        finally:
            with self.lock:
                self.open.discard(client)
            client.close()

    def _forward(self, client):
        upstream = socket.create_connection(("127.0.0.1", self.upstream_port))
        with self.lock:
            self.open.add(upstream)
        try:
            ends = {client: upstream, upstream: client}
            while True:
                ready, _, _ = select.select(list(ends), [], [], 0.5)
                for end in ready:
                    data = end.recv(65536)
                    if not data:
                        return
                    ends[end].sendall(data)
        finally:
            with self.lock:
                self.open.discard(upstream)
            upstream.close()

    def stop(self):
        self.stopping = True
        self.set_mode("refuse")
        self.thread.join(timeout=5)


class ConnectionCounter:
    """Counts the connections that served the requests logged since the last mark."""

    def __init__(self, log_path):
        self.log_path = log_path
        self.offset = 0

    def mark(self):
        self.offset = os.path.getsize(self.log_path)

    def lines_since_mark(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as log_file:
            log_file.seek(self.offset)
            return [line for line in log_file.read().splitlines() if line.strip()]

    def since_mark(self):
        lines = self.lines_since_mark()
        return len({line.split()[0] for line in lines}), len(lines)


# ---------------------------------------------------------------- contenders

class Timed:
    """Elapsed and processor seconds of one program run to its end."""

    def __init__(self, command, **kwargs):
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        started = time.perf_counter()
        self.result = subprocess.run(command, env=ENV, stdin=subprocess.DEVNULL, **kwargs)
        self.seconds = time.perf_counter() - started
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        self.cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def expect_size(path, size, who):
    actual = os.path.getsize(path) if os.path.exists(path) else -1
    if actual != size:
        raise RuntimeError(f"{who}: {path} holds {actual} bytes, expected {size}")


def expect_mp4(path, plain_bytes, who):
    """An MP4 (ftyp first) of about the size of the streams: the transport stream's packet
    headers are gone, nothing else."""
    actual = os.path.getsize(path) if os.path.exists(path) else -1
    with open(path, "rb") as video:
        head = video.read(8)
    if head[4:8] != b"ftyp" or not 0.5 * plain_bytes < actual <= plain_bytes:
        raise RuntimeError(f"{who}: {path} ({actual} bytes, starting {head!r}) is no MP4 of a "
                           f"{plain_bytes}-byte stream")


class Contenders:
    def __init__(self, build, scratch):
        self.driver = os.path.join(build, "bench", "orvanta_bench_download")
        self.scratch = scratch
        self.runs = 0

    def workdir(self, label):
        self.runs += 1
        return fresh_dir(os.path.join(self.scratch, f"{label}-{self.runs}"))

    def ours(self, lesson, playlist_url, counter):
        root = self.workdir("ours")
        counter.mark()
        run = Timed([self.driver, root, playlist_url, f"id{lesson.name}", f"lesson-{lesson.name}"],
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        connections, requests = counter.since_mark()
        if run.result.returncode != 0:
            raise RuntimeError(f"the download driver failed: {run.result.stderr.strip()}")
        expect_mp4(os.path.join(root, "lesson", f"lesson-{lesson.name}.mp4"), lesson.output_bytes, "ours")
        figures = {name: float(value) for name, value in
                   (line.split() for line in run.result.stdout.splitlines() if line.strip())}
        shutil.rmtree(root)
        return {"seconds": figures["lesson_seconds"], "cpu": figures["lesson_cpu_seconds"],
                "process": run.seconds, "merge": figures["merge_seconds"], "merge_cpu": figures["merge_cpu_seconds"],
                "gap": figures["longest_gap_seconds"], "connections": connections, "requests": requests}

    def curl_cat(self, lesson, base_url, counter):
        work = self.workdir("curl")
        config = os.path.join(work, "curl.config")
        segments = os.path.join(work, "segments")
        os.makedirs(segments)
        with open(config, "w", encoding="utf-8") as out:
            for name in lesson.segments:
                out.write(f'url = "{base_url}/{name}"\noutput = "{segments}/{name}"\n')
        files = [os.path.join(segments, name) for name in lesson.segments]
        joined = os.path.join(work, "joined.ts")

        counter.mark()
        fetch = Timed(["curl", "--silent", "--show-error", "--fail", "-K", config])
        connections, requests = counter.since_mark()
        with open(joined, "wb") as out:
            cat = Timed(["cat"] + files, stdout=out)
        if fetch.result.returncode != 0 or cat.result.returncode != 0:
            raise RuntimeError(f"curl ({fetch.result.returncode}) or cat ({cat.result.returncode}) failed")
        expect_size(joined, lesson.total_bytes, "curl+cat")
        # Our merge ends with the file on the disk; cat leaves it in the page cache. GNU sync
        # given a file fsyncs just that file: timed apart, for the like-for-like merge row.
        flush = Timed(["sync", joined])
        shutil.rmtree(work)
        return {"seconds": fetch.seconds + cat.seconds, "cpu": fetch.cpu + cat.cpu, "cat": cat.seconds,
                "cat_cpu": cat.cpu, "cat_sync": cat.seconds + flush.seconds,
                "connections": connections, "requests": requests}

    def cat_sync_local(self, lesson):
        """The segments, already on this machine, joined by cat and put on the disk by sync."""
        work = self.workdir("cat")
        joined = os.path.join(work, "joined.ts")
        with open(joined, "wb") as out:
            cat = Timed(["cat"] + [os.path.join(lesson.folder, name) for name in lesson.segments], stdout=out)
        flush = Timed(["sync", joined])
        if cat.result.returncode != 0 or flush.result.returncode != 0:
            raise RuntimeError("cat or sync failed")
        expect_size(joined, lesson.total_bytes, "cat")
        shutil.rmtree(work)
        return {"seconds": cat.seconds + flush.seconds, "cpu": cat.cpu + flush.cpu}

    def ffmpeg_concat(self, lesson):
        """The segments, already on this machine, remuxed into an MP4 with its index in front."""
        work = self.workdir("concat")
        listing = os.path.join(work, "segments.txt")
        with open(listing, "w", encoding="utf-8") as out:
            for name in lesson.segments:
                out.write(f"file '{os.path.join(lesson.folder, name)}'\n")
        video = os.path.join(work, "joined.mp4")
        run = Timed(["ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i", listing,
                     "-c", "copy", "-movflags", "+faststart", video], stderr=subprocess.PIPE, text=True)
        if run.result.returncode != 0:
            raise RuntimeError(f"ffmpeg concat failed: {run.result.stderr.strip()}")
        flush = Timed(["sync", video])
        expect_mp4(video, lesson.total_bytes, "ffmpeg concat")
        shutil.rmtree(work)
        return {"seconds": run.seconds, "cpu": run.cpu, "with_sync": run.seconds + flush.seconds}

    def ffmpeg(self, lesson, playlist_url, counter):
        work = self.workdir("ffmpeg")
        out = os.path.join(work, "joined.ts")
        counter.mark()
        run = Timed(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i", playlist_url,
                     "-c", "copy", "-f", "mpegts", out], stderr=subprocess.PIPE, text=True)
        connections, requests = counter.since_mark()
        if run.result.returncode != 0 or not os.path.exists(out) or os.path.getsize(out) < lesson.total_bytes // 2:
            raise RuntimeError(f"ffmpeg failed: {run.result.stderr.strip()}")
        shutil.rmtree(work)
        return {"seconds": run.seconds, "cpu": run.cpu, "connections": connections, "requests": requests}


def alternate(contenders, pairs, warmups=1):
    """Runs every contender once per round, the order reversed every other round; the
    warm-up rounds are not kept."""
    runs = {label: [] for label, _ in contenders}
    for round_number in range(-warmups, pairs):
        order = contenders if round_number % 2 == 0 else list(reversed(contenders))
        for label, run in order:
            figures = run()
            if round_number >= 0:
                runs[label].append(figures)
        if round_number >= 0:
            log("    round %d: %s" % (round_number + 1, ", ".join(
                f"{label} {runs[label][-1]['seconds']:.3f} s" for label, _ in contenders)))
    return runs


# ---------------------------------------------------------------- results

class Report:
    def __init__(self):
        self.rows = []
        self.notes = []

    def ratio(self, name, ours, other, other_label, goal_key=None, unit="s"):
        ratios = [a / b for a, b in zip(ours, other)]
        goal = GOALS.get(goal_key) if goal_key else None
        row = {
            "name": name, "against": other_label, "pairs": len(ratios),
            "median": statistics.median(ratios), "min": min(ratios), "max": max(ratios),
            "ours": statistics.median(ours), "other": statistics.median(other), "goal": goal, "unit": unit,
        }
        self.rows.append(row)
        log("  " + self.format_row(row))
        return row

    @staticmethod
    def format_row(row):
        goal = ""
        if row["goal"] is not None:
            verdict = "met" if row["median"] <= row["goal"] else "MISSED"
            goal = f"  goal <= {row['goal']:.2f}: {verdict}"
        return (f"{row['name']} / {row['against']}: {row['median']:.2f} "
                f"({row['min']:.2f}-{row['max']:.2f}, {row['pairs']} pairs; medians "
                f"{row['ours']:.3f} vs {row['other']:.3f} {row['unit']}){goal}")

    def note(self, text):
        self.notes.append(text)
        log("  " + text)

    def text(self):
        lines = ["", "Results (ratio = ours / other: median (min-max) of the per-round ratios)"]
        lines += ["  " + self.format_row(row) for row in self.rows]
        lines += ["  " + note for note in self.notes]
        return "\n".join(lines) + "\n"


def counts(runs):
    values = sorted({run["connections"] for run in runs})
    return "/".join(str(v) for v in values)


def gap_note(report, name, gaps):
    verdict = "met" if max(gaps) <= GAP_GOAL_S else "MISSED"
    report.note(f"({name}) longest event-loop gap (5 ms heartbeat): median {statistics.median(gaps) * 1000:.1f} ms, "
                f"max {max(gaps) * 1000:.1f} ms of {len(gaps)} runs; goal <= {GAP_GOAL_S * 1000:.0f} ms: {verdict}")


def download_benchmark(report, contenders, lesson, server, name, pairs, with_ffmpeg=True, warmups=1):
    log(f"{LESSON_TITLES[name]} ({lesson.describe()})")
    counter = ConnectionCounter(server.access_log)
    base = server.url(lesson.name)
    playlist = f"{base}/lesson.m3u8"
    racers = [("ours", lambda: contenders.ours(lesson, playlist, counter)),
              ("curl+cat", lambda: contenders.curl_cat(lesson, base, counter))]
    if with_ffmpeg:
        racers.append(("ffmpeg", lambda: contenders.ffmpeg(lesson, playlist, counter)))
    runs = alternate(racers, pairs, warmups)
    # Ours is timed inside the driver, from the hand-over of the lesson to its return: in the
    # tool the application is already running when a download starts. The others are timed
    # as whole processes, their start included.
    # Processor time (user + system) is shown beside: it moves far less with the load of the
    # machine, but leaves out the server and any waiting.
    def column(label, field):
        return [run[field] for run in runs[label]]

    for label, _ in racers[1:]:
        report.ratio(f"({name}) download", column("ours", "seconds"), column(label, "seconds"), label, (name, label))
        report.ratio(f"({name}) download, driver start included", column("ours", "process"),
                     column(label, "seconds"), label)
        report.ratio(f"({name}) download, processor time", column("ours", "cpu"), column(label, "cpu"), label,
                     (f"{name} cpu", label), unit="cpu s")
    most = max(run["connections"] for run in runs["ours"])
    report.note(f"({name}) connections per lesson: " + ", ".join(
        f"{label} {counts(runs[label])}" for label, _ in racers)
        + f"; goal ours <= {CONNECTIONS_GOAL}: {'met' if most <= CONNECTIONS_GOAL else 'MISSED'}")
    if name in ("a", "d"):
        gap_note(report, name, column("ours", "gap"))
    return runs


def merge_benchmark(report, contenders, lesson, server, pairs):
    """Our merge of lesson (c) (from the console lines that open and close it, in a whole
    download) against cat and sync of the same segments, and against ffmpeg remuxing them
    into an MP4 with its index in front."""
    log(f"{LESSON_TITLES['c']} ({lesson.describe()}): the merge")
    counter = ConnectionCounter(server.access_log)
    playlist = server.url("c/lesson.m3u8")
    racers = [("ours", lambda: contenders.ours(lesson, playlist, counter)),
              ("cat then sync", lambda: contenders.cat_sync_local(lesson)),
              ("ffmpeg concat", lambda: contenders.ffmpeg_concat(lesson))]
    runs = alternate(racers, pairs)
    merges = [run["merge"] for run in runs["ours"]]
    report.ratio("(c) merge alone", merges, [run["seconds"] for run in runs["cat then sync"]],
                 "cat then sync of the joined file", ("merge c", "cat then sync"))
    report.ratio("(c) merge alone", merges, [run["seconds"] for run in runs["ffmpeg concat"]],
                 "ffmpeg -f concat -c copy -movflags +faststart", ("merge c", "ffmpeg concat"))
    report.ratio("(c) merge alone", merges, [run["with_sync"] for run in runs["ffmpeg concat"]],
                 "the same ffmpeg, then sync of its file")
    report.ratio("(c) merge alone, processor time", [run["merge_cpu"] for run in runs["ours"]],
                 [run["cpu"] for run in runs["ffmpeg concat"]], "ffmpeg concat", unit="cpu s")
    gap_note(report, "c, merge rounds", [run["gap"] for run in runs["ours"]])


def encrypted_benchmark(report, contenders, plain, encrypted, server, pairs):
    log(f"{LESSON_TITLES['f']} ({encrypted.describe()})")
    counter = ConnectionCounter(server.access_log)
    encrypted_playlist = server.url("f/lesson.m3u8")
    plain_playlist = server.url(f"{plain.name}/lesson.m3u8")
    racers = [("ours", lambda: contenders.ours(encrypted, encrypted_playlist, counter)),
              ("ffmpeg", lambda: contenders.ffmpeg(encrypted, encrypted_playlist, counter)),
              ("plain", lambda: contenders.ours(plain, plain_playlist, counter))]
    runs = alternate(racers, pairs)

    def column(label, field):
        return [run[field] for run in runs[label]]

    report.ratio("(f) download", column("ours", "seconds"), column("ffmpeg", "seconds"), "ffmpeg", ("f", "ffmpeg"))
    report.ratio("(f) download, processor time", column("ours", "cpu"), column("ffmpeg", "cpu"), "ffmpeg",
                 unit="cpu s")
    report.ratio("(f) download", column("ours", "seconds"), column("plain", "seconds"),
                 f"ours on plain ({plain.name})", ("f", "plain"))
    report.ratio("(f) download, processor time", column("ours", "cpu"), column("plain", "cpu"),
                 f"ours on plain ({plain.name})", unit="cpu s")
    report.ratio("(f) merge alone", column("ours", "merge"), column("plain", "merge"),
                 f"ours on plain ({plain.name})")
    report.note("(f) connections per lesson: " + ", ".join(
        f"{label} {counts(runs[label])}" for label, _ in racers))


def memory_benchmark(report, build, scratch, lesson, server, rounds):
    log(f"{LESSON_TITLES['c']} ({lesson.describe()}): peak resident memory")
    driver = os.path.join(build, "bench", "orvanta_bench_download")
    idle = os.path.join(build, "bench", "orvanta_bench_idle")
    playlist = server.url("c/lesson.m3u8")

    def peak_kib(command, what):
        report_file = os.path.join(scratch, "time-v.txt")
        run = Timed(["/usr/bin/time", "-v", "-o", report_file] + command,
                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if run.result.returncode != 0:
            raise RuntimeError(f"{what} failed: {run.result.stderr.strip()}")
        with open(report_file, encoding="utf-8") as figures:
            for line in figures:
                if "Maximum resident set size" in line:
                    return int(line.rsplit(":", 1)[1]), run.seconds, run.result.stdout
        raise RuntimeError("no peak memory in the report of /usr/bin/time -v")

    gaps = []

    def driver_run():
        root = fresh_dir(os.path.join(scratch, "ours-c"))
        kib, seconds, output = peak_kib([driver, root, playlist, "idc", "lesson-c"], "the download driver")
        expect_mp4(os.path.join(root, "lesson", "lesson-c.mp4"), lesson.total_bytes, "ours")
        shutil.rmtree(root)
        figures = dict(line.split() for line in output.splitlines() if line.strip())
        gaps.append(float(figures["longest_gap_seconds"]))
        return kib, seconds

    peaks, floors, seconds = [], [], []
    for round_number in range(rounds):
        if round_number % 2 == 0:
            floors.append(peak_kib([idle], "the idle application")[0])
            kib, took = driver_run()
        else:
            kib, took = driver_run()
            floors.append(peak_kib([idle], "the idle application")[0])
        peaks.append(kib)
        seconds.append(took)
        log(f"    round {round_number + 1}: driver {kib} KiB in {took:.1f} s, bare application {floors[-1]} KiB")
    # Four segments in flight at once, and the merge's buffers.
    largest = max(os.path.getsize(os.path.join(lesson.folder, name)) for name in lesson.segments)
    allowance_kib = (4 * largest + 16 * 1024 * 1024) // 1024
    peak, floor = max(peaks), statistics.median(floors)
    verdict = "met" if peak <= floor + allowance_kib else "MISSED"
    report.note(f"(c) peak resident memory: driver {peak / 1024:.1f} MiB (max of {rounds}), bare offscreen "
                f"application {floor / 1024:.1f} MiB, difference {(peak - floor) / 1024:.1f} MiB; "
                f"goal <= bare + 4 segments + 16 MiB ({(floor + allowance_kib) / 1024:.1f} MiB): {verdict}; "
                f"download of 1 GB took {statistics.median(seconds):.1f} s")
    gap_note(report, "c", gaps)


def catalogue_benchmark(report, build, scratch, pairs):
    log("catalogue: a generated 2 MB week page")
    program = os.path.join(build, "bench", "orvanta_bench_catalogue")
    result = subprocess.run([program, str(pairs), os.path.join(scratch, "week.html")],
                            env=ENV, check=True, stdout=subprocess.PIPE, text=True)
    ours, gumbo, facts = [], [], {}
    for line in result.stdout.splitlines():
        fields = line.split()
        if fields[0] == "pair":
            ours.append(float(fields[1]))
            gumbo.append(float(fields[2]))
        else:
            facts[fields[0]] = fields[1]
    log(f"    page of {int(facts['page_bytes']) / 1e6:.2f} MB, {facts['subjects']} subjects, "
        f"{facts['lessons']} lessons")
    report.ratio("catalogue parse_week_page", ours, gumbo, "gumbo", ("catalogue", "gumbo"))


HOSTILE_GOAL_SECONDS = 2.0
HOSTILE_GOAL_MB = 200.0


def hostile_benchmark(report, build):
    log("hostile input: generated pages and playlists up to the size caps, one process each")
    program = os.path.join(build, "bench", "orvanta_bench_hostile")
    names = subprocess.run([program, "--list"], env=ENV, check=True, stdout=subprocess.PIPE,
                           text=True).stdout.splitlines()
    worst_wall = worst_cpu = worst_mb = 0.0
    for name in names:
        result = subprocess.run([program, name], env=ENV, check=True, stdout=subprocess.PIPE, text=True)
        facts = dict(line.split(" ", 1) for line in result.stdout.splitlines())
        wall, cpu, mb = float(facts["wall_s"]), float(facts["cpu_s"]), float(facts["peak_mb"])
        worst_wall, worst_cpu, worst_mb = max(worst_wall, wall), max(worst_cpu, cpu), max(worst_mb, mb)
        # Judged on processor time: on shared cores the wall clock mostly measures the others.
        met = cpu <= HOSTILE_GOAL_SECONDS and mb <= HOSTILE_GOAL_MB
        as_expected = "" if facts["outcome"] == facts["expected"] else f" UNEXPECTED (wanted {facts['expected']})"
        report.note(f"hostile {name} ({int(facts['bytes']) / 1e6:.1f} MB): {facts['outcome']}{as_expected}; "
                    f"{cpu:.2f} cpu s ({wall:.2f} s wall), peak {mb:.0f} MB; "
                    f"goal <= {HOSTILE_GOAL_SECONDS:.0f} cpu s, <= {HOSTILE_GOAL_MB:.0f} MB: {'met' if met else 'MISSED'}")
    report.note(f"hostile input, worst row: {worst_cpu:.2f} cpu s ({worst_wall:.2f} s wall), peak {worst_mb:.0f} MB")


STOP_GOAL_MS = 200.0


def stop_benchmark(report, build, rounds):
    log("stop: the window's walk stopped while a segment drips")
    program = os.path.join(build, "bench", "orvanta_bench_stop")
    result = subprocess.run([program, str(rounds)], env=ENV, check=True, stdout=subprocess.PIPE, text=True)
    ends, hangups = [], []
    for line in result.stdout.splitlines():
        fields = line.split()
        if fields and fields[0] == "round":
            ends.append(float(fields[1]))
            hangups.append(float(fields[2]))
    met = max(ends) <= STOP_GOAL_MS and max(hangups) <= STOP_GOAL_MS
    report.note(f"stop: press to the walk's end median {statistics.median(ends):.1f} ms (max {max(ends):.1f}), "
                f"to the server seeing the hang-up median {statistics.median(hangups):.1f} ms "
                f"(max {max(hangups):.1f}, of which up to 100 ms is the server's own write interval), "
                f"{len(ends)} rounds; goal <= {STOP_GOAL_MS:.0f} ms: {'met' if met else 'MISSED'}")


SIGTERM_GOAL_MS = 500.0


def sigterm_benchmark(report, build, rounds):
    log("stop: SIGTERM to the program while a segment drips")
    program = os.path.join(build, "bench", "orvanta_bench_sigterm")
    result = subprocess.run([program, str(rounds)], env=ENV, check=True, stdout=subprocess.PIPE, text=True)
    exits, statuses, left = [], [], []
    for line in result.stdout.splitlines():
        fields = line.split()
        if fields and fields[0] == "round":
            exits.append(float(fields[1]))
            statuses.append(int(fields[2]))
            left.append(int(fields[3]))
    clean = all(status == 0 for status in statuses) and not any(left)
    met = max(exits) <= SIGTERM_GOAL_MS and clean
    report.note(f"stop: SIGTERM to the program's exit median {statistics.median(exits):.1f} ms "
                f"(max {max(exits):.1f}), {len(exits)} rounds, "
                f"{'every exit clean (status 0, no partial file, no lock)' if clean else 'NOT CLEAN: ' + str(list(zip(statuses, left)))}; "
                f"goal <= {SIGTERM_GOAL_MS:.0f} ms: {'met' if met else 'MISSED'}")


OUTAGE_LESSONS = 12
OUTAGE_BEYOND_GOAL_S = 15.0
OUTAGE_PROBE_GOAL_PER_10_S = 1.0
OUTAGE_BYTES_GOAL = 1.05


def outage_walk(build, scratch, proxy, label, mode=None, seconds=0):
    """One walk of the outage driver through the proxy; with a mode, the proxy goes away for
    seconds once the second lesson has begun. Returns what the driver printed, parsed."""
    program = os.path.join(build, "bench", "orvanta_bench_outage")
    save_root = fresh_dir(os.path.join(scratch, "outage-" + label))
    driver = subprocess.Popen([program, save_root, proxy.url("o/lesson.m3u8?lesson=%1"), str(OUTAGE_LESSONS)],
                              env=ENV, stdout=subprocess.PIPE, text=True)
    run = {"tries": [], "done": 0, "failed": [], "waiting": None, "outage": None}
    timer = None
    for line in driver.stdout:
        fields = line.split()
        if not fields:
            continue
        kind, at = fields[0], float(fields[2] if fields[0] in ("started", "done", "failed") else fields[1])
        if kind == "started" and fields[1] == "2" and mode:
            proxy.set_mode(mode)
            run["outage"] = (at, at + seconds)
            timer = threading.Timer(seconds, proxy.set_mode, args=("pass",))
            timer.start()
        elif kind == "done":
            run["done"] += 1
        elif kind == "failed":
            run["failed"].append(" ".join(fields[3:]))
        elif kind == "waiting" and run["waiting"] is None:
            run["waiting"] = at
        elif kind == "tries":
            run["tries"].append((at, int(fields[2])))
        elif kind == "total":
            run["total"] = at
        if kind == "started" and fields[1] == "2":
            run["second"] = at
    driver.wait()
    if timer:
        timer.join()
    proxy.set_mode("pass")
    shutil.rmtree(save_root, ignore_errors=True)
    return run


def outage_benchmark(report, build, scratch, lesson, nginx, rounds):
    log(f"outage: {OUTAGE_LESSONS} lessons of {lesson.describe()} while the site goes away")
    proxy = OutageProxy(nginx.port)
    lesson_bytes = lesson.total_bytes + os.path.getsize(os.path.join(lesson.folder, "lesson.m3u8"))
    counter = ConnectionCounter(nginx.access_log)
    try:
        counter.mark()
        plain = outage_walk(build, scratch, proxy, "plain")
        after_second = plain["total"] - plain["second"]
        for title, mode, seconds in (("connections refused for 20 s", "refuse", 20),
                                     ("connections refused for 90 s", "refuse", 90),
                                     ("503 for 20 s", "busy", 20)):
            beyond, rates, ratios, failures = [], [], [], []
            for round_number in range(rounds):
                counter.mark()
                run = outage_walk(build, scratch, proxy, f"{mode}-{seconds}-{round_number}", mode, seconds)
                sent = sum(int(fields[3]) for fields in (line.split() for line in counter.lines_since_mark())
                           if len(fields) > 3 and fields[3].isdigit())
                ratios.append(sent / (OUTAGE_LESSONS * lesson_bytes))
                start, end = run["outage"]
                # The walk's time after the outage, less what the lessons after the first
                # take without one.
                beyond.append(run["total"] - end - after_second)
                failures += run["failed"]
                if run["waiting"] is not None:
                    during = [n for at, n in run["tries"] if run["waiting"] <= at <= end]
                    waited = end - run["waiting"]
                    if during and waited > 0:
                        rates.append((max(during) - min(during)) / waited * 10)
                if run["done"] != OUTAGE_LESSONS:
                    failures.append(f"{run['done']} of {OUTAGE_LESSONS} done")
            met = (not failures and statistics.median(beyond) <= OUTAGE_BEYOND_GOAL_S
                   and max(ratios) <= OUTAGE_BYTES_GOAL
                   and (not rates or max(rates) <= OUTAGE_PROBE_GOAL_PER_10_S))
            rate_text = (f"requests while waiting for the network max {max(rates):.2f} per 10 s "
                         f"(goal <= {OUTAGE_PROBE_GOAL_PER_10_S:.0f})" if rates else "never took the network as gone")
            report.note(f"outage, {title}: {'every lesson done' if not failures else 'FAILED: ' + '; '.join(failures)}; "
                        f"time beyond the outage median {statistics.median(beyond):.1f} s "
                        f"(max {max(beyond):.1f}, goal <= {OUTAGE_BEYOND_GOAL_S:.0f}); {rate_text}; "
                        f"bytes fetched / the lessons' bytes max {max(ratios):.3f} (goal <= {OUTAGE_BYTES_GOAL}); "
                        f"{rounds} rounds: {'met' if met else 'MISSED'}")
    finally:
        proxy.stop()


LIMIT_BYTES_PER_S = 1_000_000
LIMIT_TOLERANCE = 0.10
LIMIT_FILE_BYTES = 256 * 1024 * 1024  # more than a minute at several times the cap
LIMIT_WINDOW_S = 10


def limit_file(media_root):
    """A large file for nginx to serve, sparse: it costs no disk."""
    folder = os.path.join(media_root, "limit")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "large.bin")
    if not os.path.exists(path) or os.path.getsize(path) != LIMIT_FILE_BYTES:
        with open(path, "wb") as out:
            out.truncate(LIMIT_FILE_BYTES)
    return "limit/large.bin"


def limit_run(build, scratch, url, transfers, seconds):
    program = os.path.join(build, "bench", "orvanta_bench_limit")
    folder = fresh_dir(os.path.join(scratch, f"limit-{transfers}"))
    result = subprocess.run([program, url, str(LIMIT_BYTES_PER_S), str(seconds), str(transfers), folder],
                            env=ENV, check=True, stdout=subprocess.PIPE, text=True)
    run = {"samples": [(0.0, 0)], "each": [], "ended": []}
    for line in result.stdout.splitlines():
        fields = line.split()
        if not fields:
            continue
        if fields[0] == "second":
            run["samples"].append((float(fields[1]), int(fields[2])))
        elif fields[0] == "transfer":
            run["each"].append(int(fields[2]))
        elif fields[0] == "ended":
            run["ended"].append(" ".join(fields[1:]))
        elif fields[0] == "total":
            run["seconds"], run["bytes"] = float(fields[1]), int(fields[2])
    shutil.rmtree(folder, ignore_errors=True)
    samples = run["samples"]
    run["windows"] = [(samples[i + LIMIT_WINDOW_S][1] - samples[i][1]) / (samples[i + LIMIT_WINDOW_S][0] - samples[i][0])
                      for i in range(len(samples) - LIMIT_WINDOW_S)]
    return run


def limit_benchmark(report, build, scratch, media_root, nginx, seconds):
    log(f"limit: transfers of one engine held to {LIMIT_BYTES_PER_S / 1e6:.0f} MB/s for {seconds} s")
    url = nginx.url(limit_file(media_root))
    for transfers in (1, 2):
        run = limit_run(build, scratch, url, transfers, seconds)
        rate = run["bytes"] / run["seconds"]
        ratio = rate / LIMIT_BYTES_PER_S
        met = abs(ratio - 1) <= LIMIT_TOLERANCE and not run["ended"]
        each = ", ".join(f"{count / run['seconds'] / 1e6:.3f}" for count in run["each"])
        windows = (f"; {LIMIT_WINDOW_S} s windows {min(run['windows']) / 1e6:.3f}-{max(run['windows']) / 1e6:.3f} MB/s"
                   if run["windows"] else "")
        ended = f"; ENDED EARLY: {'; '.join(run['ended'])}" if run["ended"] else ""
        report.note(f"limit, {'one transfer' if transfers == 1 else f'{transfers} transfers side by side'}: "
                    f"{rate / 1e6:.3f} MB/s over {run['seconds']:.1f} s ({ratio:.3f} of the cap; "
                    f"each {each} MB/s){windows}{ended}; goal within ±{LIMIT_TOLERANCE * 100:.0f} %: "
                    f"{'met' if met else 'MISSED'}")


def main():
    parser = argparse.ArgumentParser(description="Runs the benchmarks (see the module text).")
    parser.add_argument("--build", default=os.path.join(ROOT, "build-bench"))
    parser.add_argument("--pairs", type=int, default=9, help="rounds per download benchmark")
    parser.add_argument("--delayed-pairs", type=int, default=5, help="rounds of lesson (d)")
    parser.add_argument("--rated-pairs", type=int, default=3,
                        help="rounds of lesson (e), which take about two minutes each")
    parser.add_argument("--memory-rounds", type=int, default=3)
    parser.add_argument("--merge-pairs", type=int, default=5, help="rounds of the merge of lesson (c)")
    parser.add_argument("--catalogue-pairs", type=int, default=21)
    parser.add_argument("--stop-rounds", type=int, default=9)
    parser.add_argument("--outage-rounds", type=int, default=3,
                        help="rounds of each outage, which take about 40 s, 2 minutes and 40 s")
    parser.add_argument("--limit-seconds", type=int, default=60, help="length of each run of the limit section")
    parser.add_argument("--only", default="a,b,c,d,e,f,catalogue,hostile,stop",
                        help="comma-separated subset of a,b,c,d,e,f,catalogue,hostile,stop,outage,limit; the merge "
                             "is measured in a and c; outage and limit are run only when named")
    args = parser.parse_args()
    only = set(args.only.split(","))
    build = os.path.abspath(args.build)
    programs = []
    if only & set("abcdef"):
        programs += ["orvanta_bench_download", "orvanta_bench_idle"]
    if "catalogue" in only:
        programs.append("orvanta_bench_catalogue")
    if "hostile" in only:
        programs.append("orvanta_bench_hostile")
    if "stop" in only:
        programs += ["orvanta_bench_stop", "orvanta_bench_sigterm"]
    if "outage" in only:
        programs.append("orvanta_bench_outage")
    if "limit" in only:
        programs.append("orvanta_bench_limit")
    for program in programs:
        if not os.access(os.path.join(build, "bench", program), os.X_OK):
            sys.exit(f"{program} is not built in {build}; run `make bench`")
    for tool in ("nginx", "ffmpeg", "curl", "cat", "openssl"):
        if not shutil.which(tool):
            sys.exit(f"{tool} is missing; run `make bench`, which installs it")

    # Stopped from outside, still stop the servers on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    started = time.monotonic()
    media = os.path.join(build, "bench-media")
    scratch = fresh_dir(os.path.join(build, "bench-scratch"))
    ENV["XDG_RUNTIME_DIR"] = fresh_dir(os.path.join(scratch, "runtime"))
    os.chmod(ENV["XDG_RUNTIME_DIR"], 0o700)
    lessons = {name: make_lesson(media, name) for name in ("a", "b", "c", "o")
               if name in only or (name == "a" and ("d" in only or "e" in only or "f" in only))
               or (name == "o" and "outage" in only)}
    if "f" in only:
        lessons["f"] = make_encrypted_lesson(media, lessons["a"])

    report = Report()
    servers = []
    try:
        nginx = Nginx(media, scratch)
        servers.append(nginx)
        contenders = Contenders(build, scratch)
        if "a" in only:
            runs = download_benchmark(report, contenders, lessons["a"], nginx, "a", args.pairs)
            report.ratio("(a) merge alone", [r["merge"] for r in runs["ours"]],
                         [r["cat"] for r in runs["curl+cat"]], "cat")
            report.ratio("(a) merge alone, processor time", [r["merge_cpu"] for r in runs["ours"]],
                         [r["cat_cpu"] for r in runs["curl+cat"]], "cat", unit="cpu s")
            report.ratio("(a) merge alone", [r["merge"] for r in runs["ours"]],
                         [r["cat_sync"] for r in runs["curl+cat"]], "cat then sync of the joined file")
        if "b" in only:
            download_benchmark(report, contenders, lessons["b"], nginx, "b", args.pairs)
        if "d" in only:
            proxy = DelayProxy(nginx.port, scratch, "d", delay_ms=DELAY_MS)
            servers.append(proxy)
            download_benchmark(report, contenders, lessons["a"], proxy, "d", args.delayed_pairs)
        if "e" in only:
            # Bound by the rate alone, so a warm-up round would only add minutes.
            proxy = DelayProxy(nginx.port, scratch, "e", rate_bytes=RATE_BYTES)
            servers.append(proxy)
            download_benchmark(report, contenders, lessons["a"], proxy, "e", args.rated_pairs, warmups=0)
        if "f" in only:
            encrypted_benchmark(report, contenders, lessons["a"], lessons["f"], nginx, args.pairs)
        if "c" in only:
            merge_benchmark(report, contenders, lessons["c"], nginx, args.merge_pairs)
            memory_benchmark(report, build, scratch, lessons["c"], nginx, args.memory_rounds)
        if "catalogue" in only:
            catalogue_benchmark(report, build, scratch, args.catalogue_pairs)
        if "hostile" in only:
            hostile_benchmark(report, build)
        if "stop" in only:
            stop_benchmark(report, build, args.stop_rounds)
            sigterm_benchmark(report, build, args.stop_rounds)
        if "outage" in only:
            outage_benchmark(report, build, scratch, lessons["o"], nginx, args.outage_rounds)
        if "limit" in only:
            limit_benchmark(report, build, scratch, media, nginx, args.limit_seconds)
    finally:
        for server in reversed(servers):
            server.stop()

    text = report.text() + f"  (benchmarks ran {time.monotonic() - started:.0f} s)\n"
    log(text)
    with open(os.path.join(build, "bench-results.txt"), "w", encoding="utf-8") as out:
        out.write(text)
    shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
