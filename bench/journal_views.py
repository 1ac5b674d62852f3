#!/usr/bin/env python3
"""Times vesk-tui-journal's views on a large journal (made by journal_gen.py).

usage: journal_views.py VESK_TUI_JOURNAL JOURNAL [RUNS]

- show --limit 50 and show --since 10m: seconds until the first row (the line after the header);
- tree: whole run, and its peak RSS (from wait4);
- watch in a pseudo-terminal: seconds until the first screen; after appending a record that
  starts a wait, seconds until the needs-you line shows it; once its thread has read the whole
  journal (when its CPU time stops growing), CPU seconds used over 10 idle seconds.
Medians of RUNS (3) runs, taken one after another on this machine."""
import os, pty, resource, select, statistics, subprocess, sys, time

prog, journal = sys.argv[1], sys.argv[2]
runs = int(sys.argv[3]) if len(sys.argv) > 3 else 3

def first_row(args):
    start = time.monotonic()
    p = subprocess.Popen([prog] + args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    p.stdout.readline()  # the header
    p.stdout.readline()
    first = time.monotonic() - start
    p.stdout.read()
    p.wait()
    return first, time.monotonic() - start

def tree():
    start = time.monotonic()
    p = subprocess.Popen([prog, "tree", "--journal", journal], stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    return time.monotonic() - start, usage.ru_maxrss / 1024

def read_until(fd, needle, limit):
    seen, start = b"", time.monotonic()
    while time.monotonic() - start < limit:
        r, _, _ = select.select([fd], [], [], 0.05)
        if r:
            try:
                seen += os.read(fd, 65536)
            except OSError:
                break
            if needle in seen:
                return time.monotonic() - start
    return None

def cpu_seconds(pid):
    fields = open("/proc/%d/stat" % pid).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

def watch():
    last = open(journal, "rb").read()[-4096:].splitlines()[-1].decode()
    sequence = int(last.rsplit('"sequence":"', 1)[1].split('"')[0]) + 1
    start = time.monotonic()
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm-256color"
        os.execv(prog, [prog, "watch", "--journal", journal, "--no-bell"])
    # The pseudo-terminal is 80x24.
    import fcntl, struct, termios
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 80, 0, 0))
    first = read_until(fd, b"needs you:", 60)
    first = None if first is None else time.monotonic() - start
    read_until(fd, b"\x00", 0.5)  # let the first screen settle
    at = time.strftime("%Y-%m-%dT%H:%M:%S.000Z", time.gmtime())
    line = ('{"event":{"kind":"agent.approval.requested","payload":{"adapter":{"id":"claude"},'
            '"native_event":"PermissionRequest","normalized":{"agent_tree_id":"agenttree_bench",'
            '"agent_node_id":"agentnode_bench","agent_identity_quality":"session","agent_relation":"root",'
            '"agent_session_id":"bench","cwd":"/bench","tool_name":"BenchTool"}}},"recorded_at":"%s","sequence":"%d"}\n'
            % (at, sequence))
    with open(journal, "a") as out:
        appended = time.monotonic()
        out.write(line)
    redraw = read_until(fd, b"BenchTool", 10)
    # Idle: no wait timer must show, or it would tick; end the bench wait first.
    done = line.replace("agent.approval.requested", "agent.turn.completed").replace(
        '"sequence":"%d"' % sequence, '"sequence":"%d"' % (sequence + 1))
    with open(journal, "a") as out:
        out.write(done)
    # The whole journal is read on a thread after the first screen: idle means after that.
    settled, last = time.monotonic(), cpu_seconds(pid)
    while time.monotonic() - settled < 120:
        read_until(fd, b"\x00", 1.0)
        now = cpu_seconds(pid)
        if now == last:
            break
        last = now
    whole = time.monotonic() - start
    before = cpu_seconds(pid)
    idle_start = time.monotonic()
    while time.monotonic() - idle_start < 10:
        read_until(fd, b"\x00", 0.5)
    idle_cpu = cpu_seconds(pid) - before
    os.kill(pid, 15)
    os.waitpid(pid, 0)
    os.close(fd)
    # Leave the journal as it was.
    with open(journal, "r+b") as f:
        f.truncate(os.path.getsize(journal) - len(line) - len(done))
    return first, redraw, idle_cpu, whole

def median(values):
    values = [v for v in values if v is not None]
    return statistics.median(values) if values else float("nan")

print("journal: %s, %d lines, %.0f MB" % (journal, sum(1 for _ in open(journal, "rb")), os.path.getsize(journal) / 1e6))
limit = [first_row(["show", "--journal", journal, "--limit", "50"]) for _ in range(runs)]
since = [first_row(["show", "--journal", journal, "--since", "10m"]) for _ in range(runs)]
print("show --limit 50   first row %.3f s, all %.3f s" % (median(r[0] for r in limit), median(r[1] for r in limit)))
print("show --since 10m  first row %.3f s, all %.3f s" % (median(r[0] for r in since), median(r[1] for r in since)))
trees = [tree() for _ in range(runs)]
print("tree              %.2f s, peak RSS %.0f MiB" % (median(t[0] for t in trees), median(t[1] for t in trees)))
watches = [watch() for _ in range(runs)]
print("watch             first screen %.2f s, redraw after an append %.0f ms, CPU over 10 idle s %.3f s, "
      "whole journal read by %.1f s" % (median(w[0] for w in watches), 1000 * median(w[1] for w in watches),
                                        median(w[2] for w in watches), median(w[3] for w in watches)))
