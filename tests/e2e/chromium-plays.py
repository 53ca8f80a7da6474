#!/usr/bin/env python3
"""Opens a video in headless Chromium from a file:// page and plays it, muted.

usage: chromium-plays.py VIDEO SECONDS

Passes (exit 0) when the <video> element reports no error, a duration within 0.2 s of
SECONDS, and a currentTime that moves at least 0.5 s past its start after play(), waited
for up to 30 s, so a busy machine is no failure. Chromium is driven
over its DevTools pipe (file descriptors 3 and 4), so no port is opened. Exit 77 when
Chromium is missing.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

PAGE = """<!DOCTYPE html>
<html><body style="margin:0;background:#222">
<video id="v" muted width="320" height="240" src="%s"></video>
<p id="r" style="color:#fff;font:16px sans-serif">waiting</p>
<script>
const v = document.getElementById('v'), r = document.getElementById('r');
v.onerror = () => { r.textContent = 'error ' + v.error.code + ' ' + v.error.message; };
v.onloadedmetadata = () => {
  const duration = v.duration, start = v.currentTime;
  const report = () => {
    r.textContent = JSON.stringify({duration: duration, start: start, later: v.currentTime});
  };
  // Reported once the clock has moved half a second past where it started (or the video
  // ended): how long that takes depends on the machine, so nothing here waits a fixed time.
  v.ontimeupdate = () => { if (v.currentTime >= start + 0.5) { v.ontimeupdate = null; report(); } };
  v.onended = report;
  v.play().catch(e => { r.textContent = 'play refused ' + e; });
};
</script></body></html>
"""


class DevTools:
    def __init__(self, browser):
        self.to_browser = os.fdopen(browser["write"], "wb", buffering=0)
        self.from_browser = os.fdopen(browser["read"], "rb", buffering=0)
        self.pending = b""
        self.next_id = 0

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        self.to_browser.write(json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.pending:
                chunk = self.from_browser.read(65536)
                if not chunk:
                    raise RuntimeError("Chromium closed its DevTools pipe")
                self.pending += chunk
            raw, self.pending = self.pending.split(b"\0", 1)
            reply = json.loads(raw)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError("%s: %s" % (method, reply["error"]))
                return reply["result"]


def is_report(text):
    return text.startswith(("{", "error ", "play refused "))


def main():
    video, seconds = os.path.abspath(sys.argv[1]), float(sys.argv[2])
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    if not chromium:
        print("SKIP: chromium is missing")
        return 77
    folder = tempfile.mkdtemp(prefix="orvanta-chromium.")
    try:
        os.symlink(video, os.path.join(folder, "video.mp4"))
        with open(os.path.join(folder, "page.html"), "w") as page:
            page.write(PAGE % "video.mp4")
        to_read, to_write = os.pipe()      # Chromium reads its commands on fd 3
        from_read, from_write = os.pipe()  # and writes its replies on fd 4
        child_setup = [to_read, from_write]

        def take_pipes():
            commands, replies = os.dup(child_setup[0]), os.dup(child_setup[1])
            os.dup2(commands, 3)
            os.dup2(replies, 4)

        process = subprocess.Popen(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-pipe",
             "--autoplay-policy=no-user-gesture-required", "--user-data-dir=" + os.path.join(folder, "profile"),
             "about:blank"],
            pass_fds=(to_read, from_write, 3, 4), preexec_fn=take_pipes,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(to_read)
        os.close(from_write)
        try:
            tools = DevTools({"write": to_write, "read": from_read})
            target = tools.call("Target.createTarget", {"url": "file://" + os.path.join(folder, "page.html")})
            session = tools.call("Target.attachToTarget", {"targetId": target["targetId"], "flatten": True})["sessionId"]
            deadline = time.monotonic() + 30
            text = "waiting"
            # Until the page reports: before that the page may not be there yet, or be parsed
            # only up to an empty report paragraph.
            while not is_report(text) and time.monotonic() < deadline:
                time.sleep(0.2)
                result = tools.call("Runtime.evaluate", {
                    "expression": "(document.getElementById('r') || {textContent: 'waiting'}).textContent",
                    "returnByValue": True}, session)
                text = result.get("result", {}).get("value", "waiting")
            if not is_report(text):
                text = "the clock never moved 0.5 s in 30 s: " + tools.call("Runtime.evaluate", {
                    "expression": "(v => JSON.stringify({currentTime: v.currentTime, paused: v.paused, readyState: v.readyState}))(document.getElementById('v'))",
                    "returnByValue": True}, session).get("result", {}).get("value", "")
            if len(sys.argv) > 3:
                shot = tools.call("Page.captureScreenshot", {}, session)["data"]
                import base64
                with open(sys.argv[3], "wb") as png:
                    png.write(base64.b64decode(shot))
        finally:
            process.kill()
            process.wait()
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    print("   %s: %s" % (os.path.basename(video), text))
    try:
        facts = json.loads(text)
    except ValueError:
        return 1
    ok = abs(facts["duration"] - seconds) <= 0.2 and facts["later"] >= facts["start"] + 0.5
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
