#!/usr/bin/env python3
"""Drives real agent CLIs interactively, as a person would, and checks what the journal and `watch` show.

usage: interactive.py BUILD_DIR BIN_DIR WORK_DIR [--fixtures DIR] [SCENARIO|AGENT...]

Each scenario runs one CLI (from BIN_DIR, the installed node_modules/.bin) in a tmux server of its
own, against scripts/real-agents/fake-models.py on loopback, in a home of its own where its first
run and its trust in the project folder are already done, wired by `vesk-tui-journal wire AGENT
--write`. `vesk-tui-journal watch` runs in a second pane; pipe-pane keeps every byte it writes,
since a bell is a BEL byte outside an OSC string, which capture-pane does not show. The scenario
types into the agent's pane and answers its dialogs with keys, then checks the journal and what
watch drew and rang.

Every hook payload is kept as well (a wrapper in front of vesk-tui-hook saves it), also those of
events `wire` does not configure; --fixtures DIR writes them to DIR/SCENARIO/NN-EVENT.json with
the home and project paths rewritten to /home/dev and /home/dev/src/demo.

A check that the views get wrong today is marked with the issue that fixes it: it is run, and
reported as a known failure while it fails; once it passes, the run fails until the mark goes.
Prints one line per scenario, with the CLI's version; exits 1 when any fails. scripts/real-agents.sh
runs it where the network has only loopback.
"""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_KEY = "sk-ant-fake-0123456789abcdefghij"
# Claude Code's hook events (the list it prints for an unknown key, 2.1.347 to 2.1.351).
CLAUDE_EVENTS = (
    "PreToolUse", "PostToolUse", "PostToolUseFailure", "PostToolBatch", "Notification", "UserPromptSubmit",
    "UserPromptExpansion", "SessionStart", "SessionEnd", "Stop", "StopFailure", "SubagentStart", "SubagentStop",
    "PreCompact", "PostCompact", "PermissionRequest", "PermissionDenied", "Setup", "TeammateIdle", "TaskCreated",
    "TaskCompleted", "Elicitation", "ElicitationResult", "ConfigChange", "WorktreeCreate", "WorktreeRemove",
    "InstructionsLoaded", "CwdChanged", "FileChanged", "Interrupt", "MessageDisplay")


class Failed(Exception):
    """A step that could not be done: the scenario cannot go on."""


def bells(raw):
    """The BEL bytes of a terminal stream that ring: those outside OSC strings (ESC ] ... BEL or ST)."""
    count, at = 0, 0
    while at < len(raw):
        if raw.startswith(b"\x1b]", at):
            ends = [e for e in (raw.find(b"\x07", at), raw.find(b"\x1b\\", at)) if e >= 0]
            if not ends:
                break
            at = min(ends) + 1
            continue
        if raw[at] == 7:
            count += 1
        at += 1
    return count


def eventually(holds, seconds=20.0):
    """Polls `holds` until it returns something true; returns that, or None after `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        value = holds()
        if value or time.monotonic() > deadline:
            return value or None
        time.sleep(0.05)


class Tmux:
    """A tmux server of its own; pane 0 runs the agent, pane 1 `watch`."""

    def __init__(self, folder):
        self.socket = os.path.join(folder, "tmux.sock")
        self.raw_file = os.path.join(folder, "watch.raw")

    def run(self, *args, check=True):
        done = subprocess.run(["tmux", "-S", self.socket, "-f", "/dev/null"] + list(args), capture_output=True,
                              text=True, timeout=20)
        if check and done.returncode != 0:
            raise Failed("tmux %s: %s" % (args[0], done.stderr.strip()))
        return done.stdout

    def start(self, folder, agent_command, watch_command):
        self.run("new-session", "-d", "-s", "s", "-x", "160", "-y", "60", "-c", folder, agent_command)
        self.run("set-option", "-g", "remain-on-exit", "on")
        self.run("split-window", "-v", "-t", "s:0.0", "-l", "20", "-c", folder, watch_command)
        self.run("pipe-pane", "-O", "-t", "s:0.1", "cat >> " + self.raw_file)

    def screen(self, pane):
        return self.run("capture-pane", "-p", "-J", "-t", "s:0.%d" % pane, check=False)

    def dead(self, pane):
        """Whether the pane's program has ended (the pane stays, remain-on-exit)."""
        return self.run("display-message", "-p", "-t", "s:0.%d" % pane, "#{pane_dead}", check=False).strip() == "1"

    def raw(self):
        try:
            with open(self.raw_file, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def keys(self, pane, *keys, literal=False):
        self.run("send-keys", "-t", "s:0.%d" % pane, *(("-l",) if literal else ()), *keys)

    def submit(self, pane, text, taken):
        """Types `text` and Enter once the text shows, again until `taken()` holds: keys a CLI gets
        in one burst count as a paste, where Enter is a new line."""
        self.keys(pane, text, literal=True)
        if not eventually(lambda: text in self.screen(pane), 10):
            raise Failed("pane %d never showed what was typed; it shows:\n%s" % (pane, self.screen(pane)))
        for _ in range(5):
            time.sleep(0.5)
            self.keys(pane, "Enter")
            if eventually(taken, 3):
                return
        raise Failed("pane %d did not take Enter; it shows:\n%s" % (pane, self.screen(pane)))

    def wait_for(self, pane, pattern, seconds=30.0):
        """The pane's screen once `pattern` (a regular expression) matches it; Failed otherwise."""
        found = eventually(lambda: re.search(pattern, self.screen(pane), re.M), seconds)
        if not found:
            raise Failed("pane %d never showed /%s/; it shows:\n%s" % (pane, pattern, self.screen(pane)))
        return found

    def stop(self):
        self.run("kill-server", check=False)


class Session:
    """One scenario's agent: its home, fake model server, journal server, hooks and tmux."""

    def __init__(self, name, agent, build, bin_dir, work):
        self.name, self.agent, self.bin = name, agent, bin_dir
        self.dir = os.path.join(work, name)
        shutil.rmtree(self.dir, ignore_errors=True)
        self.home = os.path.join(self.dir, "home")
        self.project = os.path.join(self.dir, "project")
        self.run_dir = os.path.join(self.dir, "run")
        self.payloads = os.path.join(self.dir, "payloads")
        for folder in (self.home, self.project, self.payloads):
            os.makedirs(folder)
        os.makedirs(self.run_dir, mode=0o700)
        self.journal_program = os.path.join(build, "tui/journal/vesk-tui-journal")
        self.hook_program = os.path.join(build, "tui/bin/vesk-tui-hook")
        # A person's terminal, not CI's: gemini-cli turns non-interactive wherever CI variables are set.
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("VESK_TUI_", "CI_")) and
                    k not in ("TMUX", "GROK_HOOK_EVENT", "CI", "CONTINUOUS_INTEGRATION", "BUILD_NUMBER", "RUN_ID")}
        self.env.update(HOME=self.home, XDG_RUNTIME_DIR=self.run_dir, XDG_CONFIG_HOME=self.home + "/.config",
                        XDG_STATE_HOME=self.home + "/.local/state", XDG_CACHE_HOME=self.home + "/.cache",
                        XDG_DATA_HOME=self.home + "/.local/share", TERM="xterm-256color",
                        # Started in the project, as from a shell there: opencode takes its folder from
                        # PWD, which would otherwise still name the folder this script was run from.
                        PWD=self.project)
        self.env.pop("OLDPWD", None)
        self.journal = self.home + "/.local/state/vesk/journal.jsonl"
        self.socket = self.run_dir + "/vesk/journal.sock"
        self.processes = []
        self.tmux = Tmux(self.dir)

    def start_servers(self):
        port_file = os.path.join(self.dir, "port")
        self.processes.append(subprocess.Popen(
            [sys.executable, os.path.join(HERE, "fake-models.py"), port_file, os.path.join(self.dir, "models.log"),
             "900"], env=self.env))
        with open(os.path.join(self.dir, "serve.err"), "w") as err:
            self.processes.append(subprocess.Popen([self.journal_program, "serve"], env=self.env,
                                                   stdout=subprocess.DEVNULL, stderr=err))
        if not eventually(lambda: os.path.exists(port_file) and os.path.exists(self.socket), 10):
            raise Failed("the fake model server or the journal server did not start")
        with open(port_file) as f:
            self.base_url = "http://127.0.0.1:" + f.read().strip()

    def wire(self, *options):
        """`wire AGENT --write`, its hook behind a wrapper that keeps each payload."""
        capture = os.path.join(self.dir, "capture-hook")
        with open(capture, "w") as f:
            f.write('#!/bin/sh\n# SOURCE EVENT [--capture-only]: keeps the payload, then hands it on.\n'
                    'file=%s/$(date +%%s%%N)-$2.json\ncat >"$file"\n[ "$3" = --capture-only ] && exit 0\n'
                    'exec %s "$1" "$2" <"$file"\n' % (self.payloads, self.hook_program))
        os.chmod(capture, 0o755)
        self.capture = capture
        done = subprocess.run([self.journal_program, "wire", self.agent, "--write", "--hook", capture] +
                              list(options), cwd=self.project, env=self.env, capture_output=True, text=True)
        if done.returncode != 0:
            raise Failed("wire %s: %s" % (self.agent, done.stderr.strip()))

    def start(self, agent_command):
        watch = "%s watch --journal %s" % (self.journal_program, self.journal)
        environment = " ".join("%s=%s" % (k, shlex.quote(v)) for k, v in sorted(self.env.items()))
        self.tmux.start(self.project, "env -i %s %s" % (environment, agent_command),
                        "env -i %s %s" % (environment, watch))

    def records(self):
        try:
            with open(self.journal) as f:
                return [json.loads(line)["event"] for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def events(self):
        """The native event of every payload the agent sent so far, in order."""
        return [name.split("-", 1)[1][:-5] for name in sorted(os.listdir(self.payloads))]

    def stop(self):
        self.tmux.stop()
        for process in self.processes:
            process.terminate()
        for process in self.processes:
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()

    def save_fixtures(self, folder):
        """The payloads, numbered in order, with the home and project paths rewritten."""
        target = os.path.join(folder, self.name)
        shutil.rmtree(target, ignore_errors=True)
        os.makedirs(target)
        # gemini names a project's folder after the project's own name.
        rewrites = [(self.home + "/.gemini/tmp/project/", "/home/dev/.gemini/tmp/demo/"),
                    (self.project, "/home/dev/src/demo"), (self.home, "/home/dev"),
                    # opencode's session path: the folder relative to /.
                    (self.project.lstrip("/"), "home/dev/src/demo")]
        # Claude names a project's folder after its path, each character not a letter or digit a dash.
        rewrites += [(re.sub(r"[^A-Za-z0-9]", "-", old), re.sub(r"[^A-Za-z0-9]", "-", new)) for old, new in rewrites]
        for number, name in enumerate(sorted(os.listdir(self.payloads)), 1):
            with open(os.path.join(self.payloads, name)) as f:
                text = f.read()
            for old, new in rewrites:
                text = text.replace(old, new)
            try:
                text = json.dumps(json.loads(text), indent=2) + "\n"
            except ValueError:
                pass
            with open(os.path.join(target, "%02d-%s" % (number, name.split("-", 1)[1])), "w") as f:
                f.write(text)


def seed_claude(session):
    """Claude Code past its first run: onboarding done, the project trusted, the fake key accepted."""
    settings_path = os.path.join(session.home, ".claude", "settings.json")
    with open(settings_path) as f:
        settings = json.load(f)
    for event in CLAUDE_EVENTS:
        if event not in settings["hooks"]:
            settings["hooks"][event] = [{"hooks": [{"type": "command", "timeout": 5,
                                                    "command": "%s claude %s --capture-only" % (session.capture,
                                                                                               event)}]}]
    with open(settings_path, "w") as f:
        json.dump(settings, f, indent=2)
    state = {"hasCompletedOnboarding": True, "theme": "dark", "numStartups": 1,
             "customApiKeyResponses": {"approved": [FAKE_KEY[-20:]], "rejected": []},
             "projects": {session.project: {"hasTrustDialogAccepted": True, "hasCompletedProjectOnboarding": True,
                                            "allowedTools": []}}}
    with open(os.path.join(session.home, ".claude.json"), "w") as f:
        json.dump(state, f)
    session.env.update(ANTHROPIC_BASE_URL=session.base_url, ANTHROPIC_API_KEY=FAKE_KEY, DISABLE_AUTOUPDATER="1",
                       CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC="1", DISABLE_TELEMETRY="1")


class Checks:
    """What one scenario found: each check passes, fails, or fails as known (marked with its issue)."""

    def __init__(self):
        self.results = []  # (what, passed, detail, known)

    def check(self, what, passed, detail="", known=None):
        self.results.append((what, bool(passed), one_line(str(detail)), known))
        return passed

    def failures(self):
        """What is wrong: a check that fails unmarked, or a marked one that passes now."""
        wrong = ["%s (%s)" % (w, d) if d else w for w, ok, d, known in self.results if not ok and not known]
        wrong += ["%s passes now: remove its mark (%s)" % (w, known) for w, ok, d, known in self.results
                  if ok and known]
        return wrong

    def known_failures(self):
        return ["%s (%s)" % (w, known) for w, ok, d, known in self.results if not ok and known]

def one_line(text):
    """A report's text, a screen's for one, on one line."""
    return " / ".join(line.strip() for line in text.splitlines() if line.strip())


def first(records, kind):
    """The number (from 1) of the first record of `kind`, or None."""
    return next((n for n, r in enumerate(records, 1) if r["kind"] == kind), None)


def root_of(record):
    normalized = record["payload"]["normalized"]
    return normalized.get("agent_relation") == "root"


def kinds_after(records, index):
    return [(r["kind"], r["payload"].get("native_event"), r["payload"]["normalized"].get("tool_name"))
            for r in records[index + 1:]]


def claude_dialog(session, checks, prompt, who, requested_by):
    """Claude Code started and given `prompt`, up to its approval dialog for Bash, left open past the
    reminder. `who` is what watch's line names before the wait; `requested_by(request, records)`
    tells whether the journal's request came from the agent meant. Returns the request's index."""
    session.start_servers()
    session.wire("--socket", session.socket)
    seed_claude(session)
    session.start(os.path.join(session.bin, "claude") + " --model fake-model --permission-mode default")
    tmux = session.tmux
    tmux.wait_for(0, "^❯")
    tmux.submit(0, prompt, lambda: "UserPromptSubmit" in session.events())
    tmux.wait_for(0, "Do you want to proceed")

    records = eventually(lambda: first(session.records(), "agent.approval.requested") and session.records(), 10)
    if not records:
        raise Failed("no approval request recorded; the journal holds %s" % kinds_after(session.records(), -1))
    index = first(records, "agent.approval.requested") - 1
    asked = records[index]
    checks.check("the journal holds the approval request for Bash, from the agent that asks",
                 requested_by(asked, records) and asked["payload"]["normalized"].get("tool_name") == "Bash" and
                 asked["payload"].get("native_event") == "PermissionRequest", asked["payload"])
    # watch shortens a long folder from its start.
    line = re.compile(r"^! claude-code  \S*/project  %swaits for approval for Bash " % who, re.M)
    checks.check("watch shows the wait", eventually(lambda: line.search(tmux.screen(1)), 10), tmux.screen(1))
    checks.check("watch rings once for it", eventually(lambda: bells(tmux.raw()) == 1, 10),
                 "%d bells" % bells(tmux.raw()))
    # A person slower than Claude's reminder: it must neither end the wait nor ring again.
    checks.check("Claude Code reminds of the dialog (Notification)",
                 eventually(lambda: "Notification" in session.events(), 20), session.events())
    time.sleep(0.5)
    checks.check("watch still shows the wait after the reminder", line.search(tmux.screen(1)), tmux.screen(1))
    return index


def claude_exit(session, checks):
    checks.check("no other bell", bells(session.tmux.raw()) == 1, "%d bells" % bells(session.tmux.raw()))
    session.tmux.submit(0, "/exit", lambda: "SessionEnd" in session.events())
    checks.check("the journal holds the session's end",
                 eventually(lambda: any(r["kind"] == "agent.session.ended" for r in session.records()), 15))


def claude_root_dialog(session, checks, answer):
    """Claude Code's own Bash asks for approval; the person answers with `answer` (Enter: yes; Escape: no)."""
    index = claude_dialog(session, checks, "VESK-RUN `touch greeting.txt`: write a greeting file", "",
                          lambda request, records: root_of(request) and "native_agent_id" not in
                          request["payload"]["normalized"])
    tmux = session.tmux
    tmux.keys(0, answer)
    greeting = os.path.join(session.project, "greeting.txt")
    if answer == "Enter":
        checks.check("the command ran", eventually(lambda: os.path.exists(greeting), 20))
        ended = eventually(lambda: ("agent.turn.completed", "Stop", None) in kinds_after(session.records(), index),
                           20)
        after = kinds_after(session.records(), index)
        checks.check("the journal holds the tool's end, then the turn's", ended and
                     ("agent.state.changed", "PostToolUse", "Bash") in after, after)
        checks.check("watch no longer shows the wait", eventually(lambda: "needs you: 0" in tmux.screen(1), 10),
                     tmux.screen(1))
    else:
        tmux.wait_for(0, "Interrupted")
        checks.check("Claude Code reports the denial (Interrupt)",
                     eventually(lambda: "Interrupt" in session.events(), 10), session.events())
        checks.check("the command did not run", not os.path.exists(greeting))
        after = kinds_after(session.records(), index)
        checks.check("the journal holds no tool end after the request",
                     ("agent.state.changed", "PostToolUse", "Bash") not in after, after)
        checks.check("the journal records the denial",
                     eventually(lambda: any(r["payload"].get("native_event") in ("Interrupt", "PermissionDenied")
                                            for r in session.records()), 5))
        checks.check("watch no longer shows the wait", eventually(lambda: "needs you: 0" in tmux.screen(1), 5),
                     tmux.screen(1))
    claude_exit(session, checks)


def claude_subagent_dialog(session, checks):
    """A sub-agent Claude Code starts (in the background) runs Bash, which asks; the person approves."""
    def from_the_subagent(request, records):
        spawned = next((r for r in records if r["kind"] == "agent.child.spawned"), None)
        native = request["payload"]["normalized"].get("native_agent_id")
        return spawned and native and spawned["payload"]["normalized"].get("native_agent_id") == native

    index = claude_dialog(session, checks, "VESK-SPAWN `touch greeting.txt`: have a sub-agent write a greeting file",
                          "general-purpose  ", from_the_subagent)
    tmux = session.tmux
    tmux.keys(0, "Enter")
    checks.check("the command ran", eventually(lambda: os.path.exists(os.path.join(session.project, "greeting.txt")),
                                               20))
    ended = eventually(lambda: ("agent.child.completed", "SubagentStop", None) in
                       kinds_after(session.records(), index), 20)
    after = kinds_after(session.records(), index)
    checks.check("the journal holds the tool's end, then the sub-agent's", ended and
                 ("agent.state.changed", "PostToolUse", "Bash") in after, after)
    checks.check("watch no longer shows the wait", eventually(lambda: "needs you: 0" in tmux.screen(1), 10),
                 tmux.screen(1))
    claude_exit(session, checks)


def requested(session, is_request, seconds=10):
    """The index of the first record `is_request(record)` holds for, once there is one; Failed otherwise."""
    records = eventually(lambda: [n for n, r in enumerate(session.records()) if is_request(r)], seconds)
    if not records:
        raise Failed("no request recorded; the journal holds %s" % kinds_after(session.records(), -1))
    return records[0]


def watch_waits(session, checks, agent, tool, known=None):
    """watch shows the agent's wait for approval for `tool` and rings once; returns the line's pattern."""
    tmux = session.tmux
    # watch shortens a long folder from its start.
    line = re.compile(r"^! %s  \S*/project  waits for approval for %s " % (re.escape(agent), re.escape(tool)), re.M)
    checks.check("watch shows the wait", eventually(lambda: line.search(tmux.screen(1)), 10), tmux.screen(1),
                 known=known)
    checks.check("watch rings once for it", eventually(lambda: bells(tmux.raw()) == 1, 10),
                 "%d bells" % bells(tmux.raw()), known=known)
    return line


def wait_over(session, checks, index, tool_end, known=None):
    """After an approval: the command ran, the journal holds `tool_end` (kind, native event, tool) after
    the request, and watch no longer shows the wait."""
    checks.check("the command ran",
                 eventually(lambda: os.path.exists(os.path.join(session.project, "greeting.txt")), 20))
    ended = eventually(lambda: tool_end in kinds_after(session.records(), index), 20)
    checks.check("the journal holds the tool's end after the request", ended, kinds_after(session.records(), index))
    checks.check("watch no longer shows the wait",
                 eventually(lambda: "needs you: 0" in session.tmux.screen(1), 10), session.tmux.screen(1),
                 known=known)


def seed_codex(session, config):
    """codex with the fake model provider, the project trusted, and `config` (TOML lines) besides."""
    lines = ['model = "fake-model"', 'model_provider = "fake"', 'check_for_update_on_startup = false'] + config + [
        '', '[model_providers.fake]', 'name = "fake"', 'base_url = "%s/v1"' % session.base_url,
        'wire_api = "responses"', 'env_key = "FAKE_API_KEY"', '',
        '[projects.%s]' % json.dumps(session.project), 'trust_level = "trusted"']
    with open(os.path.join(session.home, ".codex", "config.toml"), "w") as f:
        f.write("\n".join(lines) + "\n")
    session.env.update(FAKE_API_KEY="fake", VESK_TUI_SOCKET=session.socket)


def codex_dialog(session, checks):
    """codex, asking before it leaves its read-only sandbox, runs an escalated command; the person approves."""
    session.start_servers()
    session.wire()
    seed_codex(session, ['approval_policy = "on-request"', 'sandbox_mode = "read-only"'])
    # Without a daemon of its own that would outlive the scenario.
    session.start(os.path.join(session.bin, "codex") + " --no-daemon")
    tmux = session.tmux
    # Trusted once, as wire's own hint says; codex then keeps each hook's hash in config.toml.
    tmux.wait_for(0, "Hooks need review")
    tmux.keys(0, "2")
    tmux.keys(0, "Enter")
    checks.check("codex keeps the trust in its hooks", eventually(lambda: "trusted_hash" in open(
        os.path.join(session.home, ".codex", "config.toml")).read(), 10))
    tmux.wait_for(0, "^› Ask Codex")
    tmux.submit(0, "VESK-RUN `touch greeting.txt`: write a greeting file outside the sandbox",
                lambda: "UserPromptSubmit" in session.events())
    tmux.wait_for(0, "Would you like to run")
    index = requested(session, lambda r: r["kind"] == "agent.approval.requested")
    asked = session.records()[index]["payload"]
    checks.check("the journal holds the approval request for Bash", asked["normalized"].get("tool_name") == "Bash" and
                 asked.get("native_event") == "PermissionRequest", asked)
    watch_waits(session, checks, "codex", "Bash")
    tmux.keys(0, "y")
    wait_over(session, checks, index, ("agent.state.changed", "PostToolUse", "Bash"))
    checks.check("the journal holds the turn's end",
                 eventually(lambda: ("agent.turn.completed", "Stop", None) in kinds_after(session.records(), index),
                            20), kinds_after(session.records(), index))
    checks.check("no other bell", bells(tmux.raw()) == 1, "%d bells" % bells(tmux.raw()))
    tmux.submit(0, "/quit", lambda: "SessionEnd" in session.events())
    checks.check("the journal holds the session's end",
                 eventually(lambda: any(r["kind"] == "agent.session.ended" for r in session.records()), 15))


def gemini_dialog(session, checks):
    """gemini (default approval mode) asks before its shell tool runs; the person allows it once."""
    session.start_servers()
    os.makedirs(os.path.join(session.home, ".gemini"))
    # Its own settings, written before wire merges its hooks beside them.
    with open(os.path.join(session.home, ".gemini", "settings.json"), "w") as f:
        json.dump({"security": {"auth": {"selectedType": "gemini-api-key"}, "folderTrust": {"enabled": False}},
                   "general": {"disableAutoUpdate": True}, "telemetry": {"enabled": False},
                   "privacy": {"usageStatisticsEnabled": False}, "ui": {"hideTips": True}}, f)
    session.wire()
    session.env.update(GEMINI_API_KEY="fake", GOOGLE_GEMINI_BASE_URL=session.base_url, GEMINI_CLI_NO_RELAUNCH="true",
                       VESK_TUI_SOCKET=session.socket)
    session.start(os.path.join(session.bin, "gemini") + " -m fake-model")
    tmux = session.tmux
    tmux.wait_for(0, "Type your message")
    tmux.submit(0, "VESK-RUN `touch greeting.txt`: write a greeting file", lambda: "BeforeAgent" in session.events())
    tmux.wait_for(0, "Allow once")
    index = requested(session, lambda r: r["payload"].get("native_event") == "Notification")
    checks.check("the journal holds gemini's ToolPermission notification",
                 session.records()[index]["payload"]["native"].get("notification_type") == "ToolPermission",
                 session.records()[index]["payload"])
    watch_waits(session, checks, "gemini", "run_shell_command")
    tmux.keys(0, "Enter")
    wait_over(session, checks, index, ("agent.state.changed", "AfterTool", "run_shell_command"))
    checks.check("the journal holds the turn's end",
                 eventually(lambda: ("agent.turn.completed", "AfterAgent", None) in kinds_after(session.records(),
                                                                                                 index), 20),
                 kinds_after(session.records(), index))
    checks.check("no other bell", bells(tmux.raw()) == 1, "%d bells" % bells(tmux.raw()))
    tmux.submit(0, "/quit", lambda: "SessionEnd" in session.events())
    checks.check("the journal holds the session's end",
                 eventually(lambda: any(r["kind"] == "agent.session.ended" for r in session.records()), 15))


def start_copilot(session, arguments):
    """Copilot CLI against the fake provider, the project's folder already trusted (its "Do you trust
    the files in this folder?" answered "remember" in an earlier run)."""
    session.start_servers()
    session.wire("--socket", session.socket)
    os.makedirs(os.path.join(session.home, ".copilot"))
    with open(os.path.join(session.home, ".copilot", "config.json"), "w") as f:
        json.dump({"firstLaunchAt": "2026-01-01T00:00:00.000Z", "appTipShown": True,
                   "trustedFolders": [session.project]}, f)
    session.env.update(COPILOT_OFFLINE="true", COPILOT_PROVIDER_BASE_URL=session.base_url + "/v1",
                       COPILOT_PROVIDER_API_KEY="fake", COPILOT_MODEL="fake-model", COPILOT_AUTO_UPDATE="false")
    session.start(os.path.join(session.bin, "copilot") + " " + arguments)


def copilot_allow_all(session, checks):
    """`copilot -p --allow-all-tools`: the command runs with nobody asked, so nothing may wait or ring."""
    start_copilot(session, "-p %s --allow-all-tools" % shlex.quote("VESK-RUN `touch greeting.txt`: write a greeting file"))
    ended = eventually(lambda: any(r["kind"] == "agent.session.ended" for r in session.records()), 60)
    checks.check("the journal holds the session's end", ended, kinds_after(session.records(), -1))
    checks.check("the command ran", os.path.exists(os.path.join(session.project, "greeting.txt")))
    records = session.records()
    checks.check("the journal holds Copilot's permissionRequest, sent before its own rules",
                 any(r["payload"].get("native_event") == "PermissionRequest" for r in records),
                 kinds_after(records, -1))
    time.sleep(1.5)
    checks.check("watch never showed a wait",
                 not re.search(r"waits for (approval|an answer)", session.tmux.raw().decode("utf-8", "replace")),
                 session.tmux.screen(1))
    checks.check("watch never rang", bells(session.tmux.raw()) == 0, "%d bells" % bells(session.tmux.raw()))


def copilot_dialog(session, checks):
    """Copilot CLI, interactive in a trusted folder, asks before a shell command runs; the person approves."""
    start_copilot(session, "")
    tmux = session.tmux
    tmux.wait_for(0, "Copilot v")
    # A redirection, which Copilot asks about (a bare `touch` it may run unasked).
    tmux.submit(0, "VESK-RUN `echo hello > greeting.txt`: write a greeting file",
                lambda: "UserPromptSubmit" in session.events())
    tmux.wait_for(0, "Do you want to run this command")
    # Copilot's hooks are PascalCase but for this one.
    index = requested(session, lambda r: r["payload"].get("native_event") == "notification")
    checks.check("the journal holds Copilot's permission_prompt notification",
                 session.records()[index]["payload"]["native"].get("notification_type") == "permission_prompt",
                 session.records()[index]["payload"])
    watch_waits(session, checks, "copilot", "bash")
    tmux.keys(0, "Enter")
    wait_over(session, checks, index, ("agent.state.changed", "PostToolUse", "Bash"))
    checks.check("the journal holds the turn's end",
                 eventually(lambda: ("agent.turn.completed", "Stop", None) in kinds_after(session.records(),
                                                                                                index), 20),
                 kinds_after(session.records(), index))
    checks.check("no other bell", bells(tmux.raw()) == 1, "%d bells" % bells(tmux.raw()))
    tmux.submit(0, "/exit", lambda: "SessionEnd" in session.events())
    checks.check("the journal holds the session's end",
                 eventually(lambda: any(r["kind"] == "agent.session.ended" for r in session.records()), 15))


def tree_state_at(session, count):
    """The first node's state and tool, as `tree --json` reads the journal's first `count` records."""
    prefix = os.path.join(session.dir, "journal-prefix.jsonl")
    with open(session.journal) as f:
        lines = f.readlines()[:count]
    with open(prefix, "w") as f:
        f.writelines(lines)
    done = subprocess.run([session.journal_program, "tree", "--json", "--journal", prefix], env=session.env,
                          capture_output=True, text=True, timeout=20)
    if done.returncode != 0 or not done.stdout.strip():
        raise Failed("tree --json: %s" % done.stderr.strip())
    node = json.loads(done.stdout.splitlines()[0])["nodes"][0]
    return node["state"], node.get("state_tool")


def ms_between(earlier, later):
    """Milliseconds from one record's recorded_at to another's."""
    def at(record):
        return time.mktime(time.strptime(record["recorded_at"][:19], "%Y-%m-%dT%H:%M:%S")) * 1000 + \
            int(record["recorded_at"][20:23])
    return at(later) - at(earlier)


def journal_lines(session):
    """The journal's records whole (recorded_at beside the event)."""
    with open(session.journal) as f:
        return [json.loads(line) for line in f if line.strip()]


def opencode_run(session, checks, bash):
    """`opencode run` with its bash permission `bash` ("ask" or "allow"). Nobody can answer a dialog in
    it: with "ask" it refuses the command itself at once, so nothing may ring."""
    session.start_servers()
    config = os.path.join(session.home, ".config", "opencode")
    # Past its first run: the dependency its config folder gets on the first start is installed
    # (a lock naming it beside node_modules). Offline, opencode would otherwise try to fetch it
    # for about 70 s before it starts.
    os.makedirs(os.path.join(config, "node_modules"))
    with open(os.path.join(config, "package-lock.json"), "w") as f:
        json.dump({"lockfileVersion": 3, "packages": {"": {"dependencies": {"@opencode-ai/plugin": "*"}}}}, f)
    with open(os.path.join(config, "opencode.json"), "w") as f:
        json.dump({"autoupdate": False, "share": "disabled", "model": "fake/fake-model", "permission": {"bash": bash},
                   "provider": {"fake": {"npm": "@ai-sdk/openai-compatible", "name": "Fake",
                                         "options": {"baseURL": session.base_url + "/v1", "apiKey": "fake"},
                                         "models": {"fake-model": {"name": "Fake", "tool_call": True}}}}}, f)
    session.wire("--socket", session.socket)
    session.env.update(OPENCODE_DISABLE_MODELS_FETCH="1", OPENCODE_DISABLE_AUTOUPDATE="1",
                       OPENCODE_DISABLE_LSP_DOWNLOAD="1", OPENCODE_DISABLE_DEFAULT_PLUGINS="1")
    session.start(os.path.join(session.bin, "opencode") + " run " +
                  shlex.quote("VESK-RUN `touch greeting.txt`: write a greeting file"))
    tmux = session.tmux
    checks.check("opencode run ends", eventually(lambda: tmux.dead(0), 60), tmux.screen(0))
    # Past the grace, so a bell for the permission would have rung.
    time.sleep(1.5)
    records = journal_lines(session)
    natives = [r["event"]["payload"].get("native_event") for r in records]
    busy = next((n for n, r in enumerate(records) if natives[n] == "session.status" and
                 r["event"]["payload"]["native"].get("properties", {}).get("status", {}).get("type") == "busy"), None)
    checks.check("the views show opencode working once its status says busy",
                 busy is not None and tree_state_at(session, busy + 1) == ("working", None), natives)
    ran = os.path.exists(os.path.join(session.project, "greeting.txt"))
    if bash == "ask":
        asked = natives.index("permission.asked") if "permission.asked" in natives else None
        replied = natives.index("permission.replied") if "permission.replied" in natives else None
        checks.check("the journal holds the permission request for bash, then its answer",
                     asked is not None and replied is not None and asked < replied and
                     records[asked]["event"]["payload"]["normalized"].get("tool_name") == "bash", natives)
        if asked is not None and replied is not None:
            checks.check("the views show the wait for bash while it is open",
                         tree_state_at(session, asked + 1) == ("waiting_approval", "bash"),
                         tree_state_at(session, asked + 1))
            took = ms_between(records[asked], records[replied])
            checks.check("opencode run answers it itself within the grace", took < 1000, "%d ms" % took)
        # The line shows at once; only its signals wait for the grace.
        checks.check("watch drew the wait for bash",
                     re.search(rb"waits for approval for bash", tmux.raw()), "%d bytes drawn" % len(tmux.raw()))
        checks.check("opencode run refuses the command: nobody can allow it", not ran, tmux.screen(0))
    else:
        checks.check("the journal holds no permission request",
                     not any(n in ("permission.asked", "permission.updated") for n in natives), natives)
        checks.check("the command ran", ran, tmux.screen(0))
        checks.check("watch never drew a wait", not re.search(rb"waits for (approval|an answer)", tmux.raw()),
                     tmux.screen(1))
    checks.check("watch never rang", bells(tmux.raw()) == 0, "%d bells" % bells(tmux.raw()))
    checks.check("the journal ends with the session's end, which the plugin sends as opencode exits",
                 records and records[-1]["event"]["kind"] == "agent.session.ended", natives)
    checks.check("the views show the session finished", tree_state_at(session, len(records))[0] == "finished",
                 tree_state_at(session, len(records)))
    checks.check("watch lists the finished tree no more among the active ones",
                 eventually(lambda: re.search(r"needs you: 0 +trees: 0 of 1 ", tmux.screen(1)), 5), tmux.screen(1))


# name | agent | what it does | its arguments
SCENARIOS = [
    ("claude-code-root-approval-approved", "claude-code", claude_root_dialog, {"answer": "Enter"}),
    ("claude-code-root-approval-denied", "claude-code", claude_root_dialog, {"answer": "Escape"}),
    ("claude-code-subagent-approval-approved", "claude-code", claude_subagent_dialog, {}),
    ("codex-escalated-command-approved", "codex", codex_dialog, {}),
    ("gemini-shell-approval-allowed", "gemini", gemini_dialog, {}),
    ("copilot-p-allow-all-tools", "copilot", copilot_allow_all, {}),
    ("copilot-shell-approval-approved", "copilot", copilot_dialog, {}),
    ("opencode-run-bash-ask", "opencode", opencode_run, {"bash": "ask"}),
    ("opencode-run-bash-allow", "opencode", opencode_run, {"bash": "allow"}),
]
PACKAGES = {"claude-code": "@anthropic-ai/claude-code", "codex": "@openai/codex", "gemini": "@google/gemini-cli",
            "copilot": "@github/copilot", "opencode": "opencode-ai"}
AGENTS = ("claude-code", "codex", "gemini", "opencode", "copilot", "factory")


def main():
    args = sys.argv[1:]
    fixtures = None
    if "--fixtures" in args:
        at = args.index("--fixtures")
        fixtures = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    if len(args) < 3:
        sys.exit(__doc__)
    build, bin_dir, work = (os.path.abspath(a) for a in args[:3])
    wanted = args[3:]
    unknown = set(wanted) - {s[0] for s in SCENARIOS} - set(AGENTS)
    if unknown:
        sys.exit("interactive: no such scenario or agent: " + ", ".join(sorted(unknown)))
    failed = 0
    for name, agent, run, arguments in SCENARIOS:
        if wanted and name not in wanted and agent not in wanted:
            continue
        package = os.path.join(bin_dir, "..", PACKAGES[agent], "package.json")
        with open(package) as f:
            version = json.load(f)["version"]
        started = time.monotonic()
        session = Session(name, agent, build, bin_dir, work)
        checks = Checks()
        try:
            run(session, checks, **arguments)
        except (Failed, subprocess.SubprocessError, OSError) as error:
            checks.check("the scenario runs to its end", False, str(error))
        finally:
            session.stop()
        if fixtures:
            session.save_fixtures(fixtures)
        wrong, known = checks.failures(), checks.known_failures()
        line = "%s %s %s: %d checks, %d s" % (agent, version, name, len(checks.results), time.monotonic() - started)
        if known:
            line += "; known failures: " + "; ".join(known)
        print(line + ("; FAIL: " + "; ".join(wrong) if wrong else ""), flush=True)
        failed += bool(wrong)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
