#!/usr/bin/python3
"""Per agent: how soon watch shows a wait, and whether it rings only for a wait that outlives the grace.

usage: wait_signals.py BUILD_DIR [WAITS_PER_AGENT]

Each agent's real captured session (tests/fixtures/sessions) is replayed through the built hook into
a local server, once per wait, with its own session id and folder. watch runs in an 120x40
pseudo-terminal with its default grace (1000 ms) and its bell on; its output is fed to a terminal
emulator (pyte, Debian's python3-pyte), so "on screen" means what a person would see, not bytes that
passed. Per wait:
- record to line: from the hook's exit (its record is in the journal by then) to the wait's line on
  the emulated screen;
- bells: BEL bytes outside OSC strings while the wait is open and just after; half of the waits are
  answered 100 ms after their line shows (0 bells expected), half after 1,500 ms (1 expected).
Then watch's CPU over 10 idle seconds. Not a test: figures for the notes."""
import glob, json, os, pty, select, shutil, signal, statistics, subprocess, sys, tempfile, time

import pyte

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "build"))
waits_per_agent = int(sys.argv[2]) if len(sys.argv) > 2 else 20
hook = os.path.join(build, "tui/bin/vesk-tui-hook")
journal_program = os.path.join(build, "tui/journal/vesk-tui-journal")
sessions = os.path.join(root, "tests/fixtures/sessions")

# agent | captured session | hook source | the event whose record starts the wait
AGENTS = [
    ("claude-code", "claude-code-root-approval-approved", "claude", "PermissionRequest"),
    ("codex", "codex-escalated-command-approved", "codex", "PermissionRequest"),
    ("gemini", "gemini-shell-approval-allowed", "gemini", "Notification"),
    ("copilot", "copilot-shell-approval-approved", "copilot", "notification"),
    ("opencode", "opencode-run-bash-ask", "opencode", "permission.asked"),
]
COLUMNS, LINES = 120, 40


def bells(raw):
    """BEL bytes that ring: those outside OSC strings (ESC ] ... BEL or ESC \\)."""
    count, i, n = 0, 0, len(raw)
    while i < n:
        if raw.startswith(b"\x1b]", i):
            end = i + 2
            while end < n and raw[end] != 0x07 and not raw.startswith(b"\x1b\\", end):
                end += 1
            i = end + 1
            continue
        if raw[i] == 0x07:
            count += 1
        i += 1
    return count


class Watch:
    def __init__(self, journal):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.environ["TERM"] = "xterm-256color"
            os.execv(journal_program, [journal_program, "watch", "--journal", journal])
        import fcntl, struct, termios
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", LINES, COLUMNS, 0, 0))
        self.screen = pyte.Screen(COLUMNS, LINES)
        self.stream = pyte.ByteStream(self.screen)
        self.raw = b""

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while True:
            left = end - time.monotonic()
            if left <= 0:
                return
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                self.feed()

    def feed(self):
        try:
            data = os.read(self.fd, 65536)
        except OSError:
            return
        self.raw += data
        self.stream.feed(data)

    def until(self, shown, limit):
        """Seconds until shown(screen lines) holds, or None."""
        start = time.monotonic()
        while time.monotonic() - start < limit:
            if shown(self.screen.display):
                return time.monotonic() - start
            ready, _, _ = select.select([self.fd], [], [], 0.2)
            if ready:
                self.feed()
        return None

    def cpu_seconds(self):
        fields = open("/proc/%d/stat" % self.pid).read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        os.kill(self.pid, signal.SIGTERM)
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def session_files(folder):
    files = sorted(glob.glob(os.path.join(sessions, folder, "*.json")))
    first = json.load(open(files[0]))
    session_id = first.get("session_id") or first.get("sessionId") or first.get("sessionID") or \
        first.get("properties", {}).get("sessionID")
    return [(os.path.basename(f).split("-", 1)[1][:-5], open(f).read()) for f in files], session_id


def run_hook(source, event, payload, socket):
    env = dict(os.environ, VESK_TUI_SOCKET=socket)
    p = subprocess.run([hook, source, event], input=payload.encode(), env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    return p.returncode


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


def main():
    work = tempfile.mkdtemp(prefix="vesk-wait-bench-")
    socket, journal = os.path.join(work, "s.sock"), os.path.join(work, "journal.jsonl")
    server = subprocess.Popen([journal_program, "serve", "--socket", socket, "--journal", journal],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 10
        while not os.path.exists(socket) and time.monotonic() < deadline:
            time.sleep(0.02)
        watch = Watch(journal)
        watch.until(lambda lines: any("nobody waits for you" in l for l in lines), 10)
        print("agent        waits  record to line p50   p99    bells per wait (answered in 0.1 s / 1.5 s)")
        for agent, folder, source, start_event in AGENTS:
            files, session_id = session_files(folder)
            latencies, quick_bells, slow_bells, missed = [], [], [], 0
            for n in range(waits_per_agent):
                marker = "w%03d%s" % (n, agent[:2])
                folder_path = "/bench/%s/%s" % (agent, marker)
                new_id = "%s-%04d-%s" % (agent, n, session_id[-8:])
                started = False
                hold = 0.1 if n % 2 == 0 else 1.5
                rang_from = None
                for event, text in files:
                    text = text.replace(session_id, new_id).replace("/home/dev/src/demo", folder_path)
                    run_hook(source, event, text, socket)
                    if event == start_event and not started:
                        started = True
                        shown = watch.until(lambda lines: any(l.startswith("! ") and marker in l for l in lines), 5)
                        if shown is None:
                            missed += 1
                        else:
                            latencies.append(shown)
                        rang_from = len(watch.raw)
                        watch.pump(hold)
                watch.until(lambda lines: not any(l.startswith("! ") and marker in l for l in lines), 5)
                watch.pump(0.1)
                rung = bells(watch.raw[rang_from:]) if rang_from is not None else 0
                (quick_bells if hold < 1 else slow_bells).append(rung)
            ms = [1000 * s for s in latencies]
            print("%-12s %5d  %8.1f ms %8.1f ms   %.2f / %.2f%s" % (
                agent, waits_per_agent, statistics.median(ms) if ms else float("nan"),
                percentile(ms, 99) if ms else float("nan"),
                statistics.mean(quick_bells), statistics.mean(slow_bells),
                "   (%d waits never shown)" % missed if missed else ""))
        watch.pump(1.0)
        before = watch.cpu_seconds()
        watch.pump(10.0)
        print("watch idle: %.3f s of CPU over 10 s" % (watch.cpu_seconds() - before))
        watch.stop()
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)


main()
