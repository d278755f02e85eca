#!/usr/bin/env python3
"""Probes of the headless console as an unattended gateway meets them.

Runs the real executable (default build/src/mapvale) on pseudo-terminals and
pipes this script holds, and prints one line of figures per probe:

  late-port     a device that appears 1.5 s after start-up: time until open
  stalled-out   standard output not read for 10 s while 12,000 frames arrive
  overflow      the same with a 64 KiB output buffer: what was dropped
  stdin-flood   an emergency on the line while standard input is flooded
                with bad lines (each answered with an error event)
  long-line     one 50 MB line on standard input
  end-of-input  printf '{"cmd":"horn",...}' | mapvale --headless
  sigterm       SIGTERM to the demo: exit status and what is left behind

  ./scripts/unattended-probes.py [path/to/mapvale]
"""
import fcntl, json, os, pty, select, signal, subprocess, sys, tempfile, termios, threading, time, tty

EXE = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build", "src", "mapvale")
STATUS = bytes.fromhex("8804d2000000000d")      # unit 1234, class 8, status
EMERGENCY = bytes.fromhex("9004d2100000000d")   # unit 1234, class 9, emergency
ANSWER = bytes.fromhex("8804d2200000000d")      # unit 1234 acknowledges


def make_pty():
    master, slave = pty.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    fcntl.fcntl(master, fcntl.F_SETFL, fcntl.fcntl(master, fcntl.F_GETFL) | os.O_NONBLOCK)
    return master, slave, os.ttyname(slave)


def drain(fd):
    data = b""
    while True:
        try:
            chunk = os.read(fd, 65536)
        except (BlockingIOError, OSError):
            return data
        if not chunk:
            return data
        data += chunk


def write_all(fd, data, timeout=5.0):
    done = 0
    while done < len(data):
        try:
            done += os.write(fd, data[done:])
        except BlockingIOError:
            if not select.select([], [fd], [], timeout)[1]:
                return False
    return True


class Console:
    def __init__(self, args, settings_dir, stdin=subprocess.PIPE, env=None, extra_ini=""):
        self.ini = os.path.join(settings_dir, "settings.ini")
        if extra_ini:
            with open(self.ini, "w") as f:
                f.write(extra_ini)
        self.proc = subprocess.Popen([EXE, "--headless", "--settings", self.ini] + args, stdin=stdin,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
        self.out = self.proc.stdout.fileno()
        fcntl.fcntl(self.out, fcntl.F_SETFL, fcntl.fcntl(self.out, fcntl.F_GETFL) | os.O_NONBLOCK)
        self.buffer = b""
        self.events = []

    def poll(self):
        self.buffer += drain(self.out)
        *lines, self.buffer = self.buffer.split(b"\n")
        self.events += [json.loads(line) for line in lines if line]

    def wait_for(self, match, timeout):
        end = time.monotonic() + timeout
        seen = 0
        while time.monotonic() < end:
            self.poll()
            for event in self.events[seen:]:
                if match(event):
                    return event
            seen = len(self.events)
            select.select([self.out], [], [], 0.02)
        return None

    def count(self, name):
        return sum(1 for e in self.events if e.get("event") == name)

    def quit(self):
        if self.proc.stdin:
            try:
                self.proc.stdin.write(b'{"cmd":"quit"}\n')
                self.proc.stdin.flush()
            except BrokenPipeError:
                pass
        deadline = time.monotonic() + 10
        while self.proc.poll() is None and time.monotonic() < deadline:
            self.poll()
            time.sleep(0.02)
        if self.proc.poll() is None:
            self.proc.kill()
        return self.proc.wait()


def event(name, **fields):
    return lambda e: e.get("event") == name and all(e.get(k) == v for k, v in fields.items())


def late_port(tmp):
    master, slave, path = make_pty()
    link = os.path.join(tmp, "ttyLate")
    c = Console(["--port", link], tmp)
    c.wait_for(event("port", state="lost"), 10)
    time.sleep(1.5)
    os.symlink(path, link)
    t0 = time.monotonic()
    opened = c.wait_for(event("port", state="open"), 5)
    took = time.monotonic() - t0
    c.quit()
    return f"opened {took:.2f} s after the device appeared" if opened else "never opened"


def stalled(tmp, limit_kib=None, frames=12000, stall_s=10.0):
    master, slave, path = make_pty()
    ini = f"[Headless]\nOutputBufferKB={limit_kib}\n" if limit_kib else ""
    c = Console(["--port", path], tmp, extra_ini=ini)
    c.wait_for(event("port", state="open"), 10)
    for _ in range(7):
        c.wait_for(event("tx"), 10)
    time.sleep(0.5)
    drain(master)
    start = time.monotonic()
    sent, blocked = 0, False
    while time.monotonic() - start < stall_s:
        due = min(frames, int(frames * (time.monotonic() - start + 0.1) / stall_s))
        if due > sent:
            if not write_all(master, STATUS * (due - sent)):
                blocked = True
                break
            sent = due
        time.sleep(0.02)
    c.wait_for(lambda e: c.count("monitor") >= sent or e.get("event") == "dropped", 60)
    c.wait_for(lambda e: False, 1)
    dropped = [e for e in c.events if e.get("event") == "dropped"]
    code = c.quit()
    line = "line blocked" if blocked else "line read throughout"
    return (f"{sent} frames in {stall_s:.0f} s, {line}; {c.count('monitor')} monitor rows, "
            f"{c.count('board')} board rows; dropped events {dropped}; exit {code}")


def stdin_flood(tmp):
    master, slave, path = make_pty()
    c = Console(["--port", path], tmp)
    c.wait_for(event("port", state="open"), 10)
    flooded = [0]
    stop = threading.Event()
    lines = b"x\n" * 32768  # bad lines: each answered with an error event

    def flood():
        while not stop.is_set():
            try:
                flooded[0] += os.write(c.proc.stdin.fileno(), lines)
            except OSError:
                break
    thread = threading.Thread(target=flood)
    thread.start()
    time.sleep(1)
    before = flooded[0]
    t0 = time.monotonic()
    write_all(master, EMERGENCY)
    # Standard output read raw, as a fast reader would.
    board, tail, errors = False, b"", 0
    while not board and time.monotonic() - t0 < 30:
        select.select([c.out], [], [], 0.05)
        chunk = drain(c.out)
        errors += chunk.count(b'"event":"error"')
        tail = tail[-64:] + chunk
        board = b'"event":"board","unit":"1234"' in tail
    took = time.monotonic() - t0
    during = flooded[0] - before
    stop.set()
    thread.join()
    c.proc.stdin.close()
    c.proc.stdin = None
    code = c.quit()
    rate = during / max(took, 1e-3) / 1e3
    return (f"emergency on the board after {took * 1000:.0f} ms while {rate:.0f} KB/s of bad "
            f"lines flowed in and {errors} error events came out; exit {code}"
            if board else "emergency never reached the board")


def long_line(tmp):
    master, slave, path = make_pty()
    c = Console(["--port", path], tmp)
    c.wait_for(event("port", state="open"), 10)
    t0 = time.monotonic()
    c.proc.stdin.write(b"x" * 50_000_000 + b'\n{"cmd":"clear-board"}\n')
    c.proc.stdin.flush()
    c.wait_for(event("board-cleared"), 60)
    took = time.monotonic() - t0
    errors = [e["text"] for e in c.events if e.get("event") == "error"]
    c.quit()
    return f"50 MB line: errors {errors}, next command handled after {took:.2f} s"


def end_of_input(tmp):
    master, slave, path = make_pty()
    c = Console(["--port", path], tmp)
    c.proc.stdin.write(b'{"cmd":"horn","unit":"1234"}\n')
    c.proc.stdin.close()
    c.proc.stdin = None
    wire, t0 = b"", time.monotonic()
    while bytes.fromhex("011804d2400000") not in wire and time.monotonic() - t0 < 10:
        select.select([master], [], [], 0.1)
        wire += drain(master)
    sent = time.monotonic() - t0
    write_all(master, ANSWER)
    code = c.proc.wait(timeout=20)
    return f"horn on the line after {sent:.2f} s, console ended {time.monotonic() - t0:.2f} s after start, exit {code}"


def sigterm(tmp):
    results = []
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        scratch = tempfile.mkdtemp(dir=tmp)
        runtime = tempfile.mkdtemp(dir=tmp)
        os.chmod(runtime, 0o700)
        env = dict(os.environ, TMPDIR=scratch, XDG_RUNTIME_DIR=runtime)
        p = subprocess.Popen([EXE, "--demo", "--headless"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, env=env)
        while b'"state":"open"' not in p.stdout.readline():
            pass
        before = len(os.listdir(scratch)) + len(os.listdir(runtime))
        p.send_signal(number)
        code = p.wait(timeout=10)
        left = os.listdir(scratch) + os.listdir(runtime)
        results.append(f"{signal.Signals(number).name}: exit {code}, {before} entries before, left {left}")
    return "; ".join(results)


def main():
    probes = [("late-port", late_port), ("stalled-out", stalled),
              ("overflow", lambda tmp: stalled(tmp, limit_kib=64)),
              ("stdin-flood", stdin_flood), ("long-line", long_line),
              ("end-of-input", end_of_input), ("sigterm", sigterm)]
    only = set(os.environ.get("PROBES", "").split()) - {""}
    for name, probe in probes:
        if only and name not in only:
            continue
        with tempfile.TemporaryDirectory() as tmp:
            print(f"{name}: {probe(tmp)}", flush=True)


if __name__ == "__main__":
    main()
