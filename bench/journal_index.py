#!/usr/bin/env python3
"""The index of trees and show's streaming on a large journal (made by journal_gen.py), side by
side with another build of vesk-tui-journal (BASELINE: one without the index, or the same).

usage: journal_index.py VESK_TUI_JOURNAL BASELINE JOURNAL APPEND_DRIVER [RUNS]

- index build: `tree` with no FILE.trees (it reads the journal whole and writes the index);
- tree, tree --active: with the index, and by BASELINE;
- show (every row, to /dev/null) and show --json: time and peak RSS, by both;
- peak RSS of tree over the number of agent nodes (the bytes a node costs, the program's own
  few MiB included);
- appends: p50/p99 of acknowledgements from 8 clients for 10 s against `serve` of each build on a
  copy of the journal's folder.
Medians of RUNS (3) runs, taken one after another on this machine."""
import json, os, shutil, signal, statistics, subprocess, sys, time

prog, baseline, journal, driver = sys.argv[1:5]
runs = int(sys.argv[5]) if len(sys.argv) > 5 else 3
index = journal + ".trees"

def run(cmd):
    start = time.monotonic()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    return time.monotonic() - start, usage.ru_maxrss / 1024

def median_of(cmd, before=None):
    results = []
    for _ in range(runs):
        if before:
            before()
        results.append(run(cmd))
    return statistics.median(r[0] for r in results), statistics.median(r[1] for r in results)

def drop_index():
    if os.path.exists(index):
        os.unlink(index)

def nodes():
    # Line by line: a child forked from a big process reports that process's peak as its own.
    p = subprocess.Popen([prog, "tree", "--journal", journal, "--json"], stdout=subprocess.PIPE, text=True)
    n = sum(len(json.loads(line)["nodes"]) for line in p.stdout if line.strip())
    p.wait()
    return n

def appends(binary, label):
    work = os.path.dirname(journal)
    sock = os.path.join(work, "bench.sock")
    log = open(os.path.join(work, "serve.log"), "w+")
    server = subprocess.Popen([binary, "serve", "--socket", sock, "--journal", journal], stdout=subprocess.DEVNULL,
                              stderr=log)
    for _ in range(30000):
        log.seek(0)
        if "listening on" in log.read():
            break
        if server.poll() is not None:
            log.seek(0)
            sys.exit("journal_index: the server did not start: " + log.read())
        time.sleep(0.01)
    out = subprocess.run([driver, "load", sock, "8", "10", label], capture_output=True, text=True).stdout
    server.send_signal(signal.SIGTERM)
    server.wait()
    figures = dict(kv.split("=") for kv in out.split())
    return figures["p50"], figures["p99"], figures["rate"]

size = os.path.getsize(journal)
print("journal: %s, %.0f MB" % (journal, size / 1e6))
t, rss = median_of([prog, "tree", "--journal", journal], drop_index)
print("index build (tree, no index)   %.2f s, peak RSS %.0f MiB, index %.0f MB" % (t, rss, os.path.getsize(index) / 1e6))
for args in (["tree"], ["tree", "--active"]):
    new = median_of([prog] + args + ["--journal", journal])
    old = median_of([baseline] + args + ["--journal", journal])
    print("%-30s %.2f s, %.0f MiB with the index; baseline %.2f s, %.0f MiB" % (" ".join(args), new[0], new[1], old[0], old[1]))
for args in (["show"], ["show", "--json"]):
    new = median_of([prog] + args + ["--journal", journal])
    old = median_of([baseline] + args + ["--journal", journal])
    print("%-30s %.2f s, peak RSS %.0f MiB; baseline %.2f s, %.0f MiB" % (" ".join(args), new[0], new[1], old[0], old[1]))
tree_rss = median_of([prog, "tree", "--journal", journal])[1]
n = nodes()
print("agent nodes                    %d: %.0f bytes a node at tree's peak RSS" % (n, tree_rss * 1048576 / n))
for binary, label in ((baseline, "baseline"), (prog, "index")):
    p50, p99, rate = appends(binary, label)
    print("appends, serve of %-12s p50 %s ms, p99 %s ms, %s/s" % (label, p50, p99, rate))
