// The plugin loaded with a fake opencode context, against the built hook and a local journal server
// on a private socket, and against small fake hooks that record, fail or hang.
// CTest sets VESK_HOOK_PATH, VESK_JOURNAL_BINARY (whose `serve` is the server) and VESK_FIXTURES_DIR.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import * as pluginModule from "../vesk-tui-hook.js";

const { VeskTuiHook } = pluginModule;

const HOOK = process.env.VESK_HOOK_PATH;
const JOURNAL_COMMAND = process.env.VESK_JOURNAL_BINARY;
const FIXTURES = process.env.VESK_FIXTURES_DIR;

// How long the plugin lets a hook run, and how long past it the tests allow before calling it stuck.
const HOOK_WAIT_MS = 5000;
const SLACK_MS = 5000;

let dir;
let socket;
let journal;
let server;
let hangingPid;
const fake = {};

const fixture = (name) => JSON.parse(fs.readFileSync(path.join(FIXTURES, "agents/opencode", name), "utf8"));

function writeScript(name, body) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, `#!/bin/sh\n${body}\n`, { mode: 0o755 });
  return file;
}

async function waitFor(what, predicate, ms = HOOK_WAIT_MS + SLACK_MS) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = predicate();
    if (value) return value;
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

const readLines = (file) =>
  fs.existsSync(file) ? fs.readFileSync(file, "utf8").split("\n").filter((line) => line !== "") : [];
const journalEvents = () => readLines(journal).map((line) => JSON.parse(line).event);
const recordedArgs = () => readLines(fake.args);
const recordedStdin = () => readLines(fake.stdin).map((line) => JSON.parse(line));

function isAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// A plugin instance as opencode would make it; `logs` collects what it writes to opencode's log.
async function loadPlugin({ log } = {}) {
  const logs = [];
  const context = {
    client: { app: { log: log ?? (async ({ body }) => logs.push(body)) } },
    project: { id: "8f3e1b2c4d5a69708192a3b4c5d6e7f8091a2b3c", worktree: dir },
    directory: dir,
    worktree: dir,
    $: undefined,
  };
  return { hooks: await VeskTuiHook(context), logs };
}

function setEnv(vars) {
  for (const [name, value] of Object.entries(vars)) {
    if (value === undefined) delete process.env[name];
    else process.env[name] = value;
  }
}

const recordingEnv = () => ({ VESK_TUI_SOCKET: socket, VESK_TUI_HOOK: fake.recording });
const sentinel = { type: "session.idle", properties: { sessionID: "ses_sentinel" } };

before(async () => {
  for (const [name, value] of Object.entries({ VESK_HOOK_PATH: HOOK, VESK_JOURNAL_BINARY: JOURNAL_COMMAND, VESK_FIXTURES_DIR: FIXTURES })) {
    assert.ok(value, `${name} must be set (CTest sets it)`);
  }
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "vesk-oc-"));
  fs.chmodSync(dir, 0o700);
  socket = path.join(dir, "journal.sock");
  journal = path.join(dir, "journal.jsonl");
  fake.args = path.join(dir, "args");
  fake.stdin = path.join(dir, "stdin");
  fake.pid = path.join(dir, "hanging.pid");
  // Arguments last: once a run's line is in `args`, its standard input is all in `stdin`.
  fake.recording = writeScript(
    "recording-hook",
    `cat >> '${fake.stdin}'\necho >> '${fake.stdin}'\nprintf '%s\\t%s\\n' "$1" "$2" >> '${fake.args}'`,
  );
  fake.failing = writeScript("failing-hook", `cat >/dev/null\necho 'vesk-tui-hook: cannot reach the server' >&2\nexit 1`);
  fake.hanging = writeScript("hanging-hook", `echo $$ > '${fake.pid}'\nexec sleep 60`);
  fake.pathDir = path.join(dir, "bin");
  fs.mkdirSync(fake.pathDir);
  fs.copyFileSync(fake.recording, path.join(fake.pathDir, "vesk-tui-hook"));
  fs.chmodSync(path.join(fake.pathDir, "vesk-tui-hook"), 0o755);

  server = spawn(JOURNAL_COMMAND, ["serve", "--socket", socket, "--journal", journal], { stdio: ["ignore", "ignore", "inherit"] });
  process.on("exit", () => server.kill("SIGKILL"));
  await waitFor("the journal server's socket", () => fs.existsSync(socket));
});

after(async () => {
  if (hangingPid && isAlive(hangingPid)) process.kill(hangingPid, "SIGKILL");
  if (server && server.exitCode === null && server.signalCode === null) {
    const exited = new Promise((resolve) => server.once("exit", resolve));
    server.kill("SIGTERM");
    await exited;
  }
  if (dir) fs.rmSync(dir, { recursive: true, force: true });
});

// Each fixture as opencode hands it to the plugin, the kind the hook gives it (learned by running
// the hook on each fixture), and the session, parent session and tool the journal must read from it.
// session.idle.event-wrapped.json is the argument of event() itself; it sends the same bytes as
// session.idle.json, which the server would answer as a replay.
const MAIN = "ses_4c1f9a2e7ffe3KqM8xR2vT6bLd";
const CHILD = "ses_4c1f8b70dffeWn5Zp1Yh3Jc9Qs";
const DELIVERIES = [
  { file: "session.created.json", kind: "agent.session.started", session: MAIN },
  { file: "session.created.child.json", kind: "agent.session.started", session: CHILD, parent: MAIN },
  { file: "session.updated.json", kind: "agent.state.changed", session: MAIN },
  { file: "session.status.json", kind: "agent.state.changed", session: MAIN },
  { file: "message.updated.json", kind: "agent.state.changed", session: MAIN, note: "not the message's id or parent" },
  { file: "tool.execute.before.json", hook: "tool.execute.before", kind: "agent.state.changed", session: MAIN,
    tool: "bash", call: "toolu_01Vx7Nq2Kp4Mw9Lr3Tz5Hb8D" },
  { file: "permission.asked.json", kind: "agent.approval.requested", session: MAIN, tool: "bash",
    call: "toolu_01Vx7Nq2Kp4Mw9Lr3Tz5Hb8D", note: "the permission's tool and call, on top" },
  { file: "permission.replied.json", kind: "agent.state.changed", session: MAIN },
  { file: "tool.execute.after.json", hook: "tool.execute.after", kind: "agent.state.changed", session: MAIN,
    tool: "read", call: "toolu_01Lk8Jh6Gf4Ds2Aq9Zx7Cv5B" },
  { file: "question.asked.json", kind: "agent.question.requested", session: MAIN },
  { file: "file.edited.json", kind: "agent.state.changed" },
  { file: "todo.updated.json", kind: "agent.state.changed", session: MAIN },
  { file: "command.executed.json", kind: "agent.state.changed", session: MAIN },
  { file: "session.status.retry.json", kind: "agent.state.changed", session: MAIN },
  { file: "session.error.json", kind: "agent.state.changed", session: MAIN },
  { file: "session.compacted.json", kind: "agent.state.changed", session: MAIN },
  { file: "session.idle.json", kind: "agent.turn.completed", session: MAIN },
  { file: "session.deleted.json", kind: "agent.session.ended", session: CHILD, parent: MAIN },
];
const NOT_DELIVERED_HERE = ["session.idle.event-wrapped.json"];

test("every opencode fixture reaches the journal, in order, with the hook's kind", async () => {
  const manifest = fs
    .readFileSync(path.join(FIXTURES, "agents/manifest.tsv"), "utf8")
    .split("\n")
    .map((line) => line.split("\t"))
    .filter(([file, source]) => source === "opencode" && file.startsWith("opencode/"));
  const nativeEvents = new Map(manifest.map(([file, , event]) => [file.slice("opencode/".length), event]));
  assert.deepEqual(
    [...nativeEvents.keys()].sort(),
    [...DELIVERIES.map((d) => d.file), ...NOT_DELIVERED_HERE].sort(),
    "each opencode fixture in the manifest needs a row here",
  );

  setEnv({ VESK_TUI_SOCKET: socket, VESK_TUI_HOOK: HOOK });
  const { hooks, logs } = await loadPlugin();
  const already = journalEvents().length;
  const sent = [];
  for (const delivery of DELIVERIES) {
    const payload = fixture(delivery.file);
    if (delivery.hook) {
      await hooks[delivery.hook](payload.input, payload.output);
    } else {
      assert.equal(payload.type, nativeEvents.get(delivery.file), delivery.file);
      await hooks.event({ event: payload });
    }
    sent.push(payload);
  }
  const recorded = await waitFor("every fixture in the journal", () => {
    const events = journalEvents().slice(already);
    return events.length >= DELIVERIES.length && events;
  });

  assert.deepEqual(
    recorded.map((e) => `${e.payload.native_event} ${e.kind}`),
    DELIVERIES.map((d) => `${nativeEvents.get(d.file)} ${d.kind}`),
  );
  recorded.forEach((event, i) => {
    const d = DELIVERIES[i];
    // The hook redacts values, never keys: the top level shows what the plugin sent.
    const expectedKeys = d.hook
      ? ["call_id", "input", "output", "sessionID", "tool_name"]
      : [...Object.keys(sent[i]), ...(d.session ? ["sessionID"] : []), ...(d.parent ? ["parentID", "root_session_id"] : []),
        ...(d.tool ? ["tool_name", "call_id"] : [])];
    assert.deepEqual(Object.keys(event.payload.native).sort(), expectedKeys.sort(), d.file);
    assert.equal(event.payload.adapter.id, "opencode", d.file);
    const n = event.payload.normalized;
    assert.equal(n.agent_session_id, d.session, `${d.file}: session ${d.note ?? ""}`);
    assert.equal(n.parent_agent_session_id, d.parent, `${d.file}: parent session ${d.note ?? ""}`);
    assert.equal(n.root_agent_session_id, d.parent, `${d.file}: root session`);
    assert.equal(n.tool_name, d.tool, `${d.file}: tool`);
    assert.equal(n.tool_use_id, d.call, `${d.file}: call`);
  });
  // The sub-agent hangs under the main session, in the main session's tree.
  const child = recorded[1].payload.normalized;
  const main = recorded[0].payload.normalized;
  assert.equal(child.agent_tree_id, main.agent_tree_id);
  assert.equal(child.parent_agent_node_id, main.agent_node_id);
  assert.equal(recorded.at(-1).payload.normalized.agent_node_id, child.agent_node_id);
  assert.deepEqual(logs, []);
});

test("only the agent's work is forwarded: opencode's own events and streamed chunks run nothing", async () => {
  const cases = [
    { type: "plugin.added", forwarded: false, note: "one per plugin, ~45 at start" },
    { type: "catalog.updated", forwarded: false },
    { type: "reference.updated", forwarded: false },
    { type: "integration.updated", forwarded: false },
    { type: "message.part.updated", forwarded: false, note: "per streamed chunk" },
    { type: "message.part.delta", forwarded: false, note: "per streamed chunk" },
    { type: "message.part.removed", forwarded: false, note: "part level, like its siblings" },
    { type: "lsp.updated", forwarded: false },
    { type: "lsp.client.diagnostics", forwarded: false },
    { type: "tui.toast.show", forwarded: false },
    { type: "server.connected", forwarded: false },
    { type: "installation.updated", forwarded: false },
    { type: "file.watcher.updated", forwarded: false, note: "file. is not a work prefix" },
    { type: "some.future.event", forwarded: false, note: "unknown families stay out" },
    { type: "Session.idle", forwarded: false, note: "prefixes are exact" },
    { type: "session", forwarded: false, note: "a family name alone is no event" },
    { type: "session.diff", forwarded: true },
    { type: "session.status", forwarded: true },
    { type: "message.updated", forwarded: true },
    { type: "message.removed", forwarded: true },
    { type: "permission.replied", forwarded: true },
    { type: "question.replied", forwarded: true },
    { type: "question.rejected", forwarded: true },
    { type: "todo.updated", forwarded: true },
    { type: "command.executed", forwarded: true },
    { type: "file.edited", forwarded: true },
  ];
  setEnv(recordingEnv());
  const { hooks, logs } = await loadPlugin();
  const already = recordedArgs().length;
  for (const { type } of cases) await hooks.event({ event: { id: "evt_1", type, properties: {} } });
  for (const malformed of [undefined, null, {}, { event: null }, { event: {} }, { event: { type: 42 } }]) {
    await hooks.event(malformed);
  }
  await hooks.event({ event: sentinel });

  const args = await waitFor("the sentinel run", () => {
    const lines = recordedArgs().slice(already);
    return lines.at(-1) === "opencode\tsession.idle" && lines;
  });
  assert.deepEqual(args, [
    ...cases.filter((c) => c.forwarded).map((c) => `opencode\t${c.type}`),
    "opencode\tsession.idle",
  ]);
  assert.deepEqual(logs, []);
});

test("the hook gets the event with its session on top, or the tool call's ids beside {input, output}; the hook is found in PATH", async () => {
  const savedPath = process.env.PATH;
  setEnv({ VESK_TUI_SOCKET: socket, VESK_TUI_HOOK: undefined, PATH: `${fake.pathDir}:${savedPath}` });
  try {
    const { hooks, logs } = await loadPlugin();
    const already = recordedArgs().length;
    const wrapped = fixture("session.idle.event-wrapped.json");
    const tool = fixture("tool.execute.before.json");
    await hooks.event(wrapped);
    await hooks["tool.execute.before"](tool.input, tool.output);
    // What opencode does to `output` after the call is not what the hook was given.
    tool.output.args.command = "changed later";

    const args = await waitFor("both runs", () => {
      const lines = recordedArgs().slice(already);
      return lines.length >= 2 && lines;
    });
    assert.deepEqual(args, ["opencode\tsession.idle", "opencode\ttool.execute.before"]);
    const original = fixture("tool.execute.before.json");
    assert.deepEqual(recordedStdin().slice(already), [
      { ...wrapped.event, sessionID: MAIN },
      { sessionID: MAIN, tool_name: "bash", call_id: "toolu_01Vx7Nq2Kp4Mw9Lr3Tz5Hb8D", ...original },
    ]);
    assert.deepEqual(logs, []);
  } finally {
    setEnv({ PATH: savedPath });
  }
});

test("without VESK_TUI_SOCKET nothing is run", async () => {
  setEnv({ VESK_TUI_SOCKET: undefined, VESK_TUI_HOOK: fake.recording });
  const { hooks, logs } = await loadPlugin();
  const already = recordedArgs().length;
  const tool = fixture("tool.execute.before.json");
  await hooks.event({ event: fixture("session.created.json") });
  await hooks["tool.execute.before"](tool.input, tool.output);
  setEnv({ VESK_TUI_SOCKET: "" });
  await hooks.event({ event: fixture("session.status.json") });
  setEnv({ VESK_TUI_SOCKET: socket });
  await hooks.event({ event: sentinel });

  const args = await waitFor("the sentinel run", () => {
    const lines = recordedArgs().slice(already);
    return lines.length >= 1 && lines;
  });
  assert.deepEqual(args, ["opencode\tsession.idle"]);
  assert.deepEqual(logs, []);
});

test("an event type full of shell syntax stays one argument: recorded verbatim, nothing executed", async () => {
  const marker = (name) => path.join(dir, `executed-${name}`);
  const types = [
    `session.idle;touch ${marker("semicolon")}`,
    `session.idle$(touch ${marker("substitution")})`,
    `session.idle\`touch ${marker("backtick")}\``,
    `session.idle|touch ${marker("pipe")}`,
    `session.idle && touch ${marker("and")} #`,
    `session.idle\ntouch ${marker("newline")}`,
  ];
  setEnv({ VESK_TUI_SOCKET: socket, VESK_TUI_HOOK: HOOK });
  const { hooks, logs } = await loadPlugin();
  const already = journalEvents().length;
  for (const type of types) await hooks.event({ event: { type, properties: { sessionID: "ses_shell" } } });

  const recorded = await waitFor("every odd event type accounted for", () => {
    const events = journalEvents().slice(already);
    return events.length + logs.length >= types.length && events;
  });
  // The hook may refuse a name (then the plugin logs it) but never sees anything but the verbatim text.
  for (const type of types) {
    const inJournal = recorded.find((e) => e.payload.native_event === type);
    const refused = logs.find((l) => l.message.startsWith(`vesk-tui-hook opencode ${type}: `));
    assert.ok(inJournal || refused, `neither recorded nor refused: ${JSON.stringify(type)}`);
    if (inJournal) assert.equal(inJournal.kind, "agent.state.changed", JSON.stringify(type));
  }
  for (const name of ["semicolon", "substitution", "backtick", "pipe", "and", "newline"]) {
    assert.ok(!fs.existsSync(marker(name)), `a shell ran: ${name}`);
  }
});

test("a failing hook never throws into opencode, is logged, and does not stop later runs", async () => {
  const circular = { title: "t", output: "o", metadata: {} };
  circular.metadata.self = circular;
  const cases = [
    { note: "missing binary", env: { VESK_TUI_HOOK: path.join(dir, "no-such-hook") }, logged: "ENOENT" },
    { note: "a directory", env: { VESK_TUI_HOOK: dir }, logged: "EACCES" },
    { note: "relative path", env: { VESK_TUI_HOOK: "bin/vesk-tui-hook" }, logged: "absolute path" },
    { note: "hook exits 1", env: { VESK_TUI_HOOK: fake.failing }, logged: "cannot reach the server" },
    { note: "NUL in the event type", event: "session.idle\0rm", logged: "null bytes" },
    { note: "output that is not JSON", tool: circular, logged: "circular" },
    { note: "opencode's log itself throws", env: { VESK_TUI_HOOK: fake.failing }, throwingLog: true },
  ];
  for (const c of cases) {
    setEnv({ ...recordingEnv(), ...c.env });
    const logs = [];
    const log = c.throwingLog
      ? () => {
          throw new Error("log unavailable");
        }
      : async ({ body }) => logs.push(body);
    const { hooks } = await loadPlugin({ log });
    const already = recordedArgs().length;
    await assert.doesNotReject(async () => {
      if (c.tool) await hooks["tool.execute.after"]({ tool: "read", sessionID: "ses_x", callID: "c1", args: {} }, c.tool);
      else await hooks.event({ event: { type: c.event ?? "session.status", properties: {} } });
      await hooks["tool.execute.before"]({ tool: "bash", sessionID: "ses_x", callID: "c2" }, { args: {} });
    }, c.note);
    setEnv(recordingEnv());
    await hooks.event({ event: sentinel });

    await waitFor(`the sentinel run after: ${c.note}`, () => recordedArgs().slice(already).includes("opencode\tsession.idle"));
    if (c.logged) {
      assert.ok(logs.length > 0, c.note);
      assert.ok(logs[0].message.includes(c.logged), `${c.note}: ${logs[0].message}`);
      assert.equal(logs[0].level, "warn", c.note);
      assert.equal(logs[0].service, "vesk-tui-hook", c.note);
    }
  }
});

test("a hook failing on every event is logged once, and again after it has worked", async () => {
  setEnv({ VESK_TUI_SOCKET: socket, VESK_TUI_HOOK: fake.failing });
  const { hooks, logs } = await loadPlugin();
  const already = recordedArgs().length;
  const status = { event: { type: "session.status", properties: {} } };
  for (let i = 0; i < 3; i++) await hooks.event(status);
  setEnv({ VESK_TUI_HOOK: fake.recording });
  await hooks.event({ event: sentinel });
  setEnv({ VESK_TUI_HOOK: fake.failing });
  await hooks.event(status);
  setEnv({ VESK_TUI_HOOK: fake.recording });
  await hooks.event({ event: { ...sentinel, properties: { sessionID: "ses_second" } } });

  await waitFor("both sentinel runs", () => recordedArgs().slice(already).length >= 2);
  const failure = "vesk-tui-hook opencode session.status: vesk-tui-hook: cannot reach the server";
  assert.deepEqual(logs.map((l) => l.message), [failure, failure]);
});

test("a hook that hangs is stopped at the bound; waiting runs are capped; opencode never waits", async () => {
  setEnv({ VESK_TUI_SOCKET: socket, VESK_TUI_HOOK: fake.hanging });
  const { hooks, logs } = await loadPlugin();
  const already = recordedArgs().length;
  const started = Date.now();
  await hooks["tool.execute.before"]({ tool: "bash", sessionID: "ses_x", callID: "c1" }, { args: {} });
  hangingPid = Number(await waitFor("the hanging hook's pid", () => fs.existsSync(fake.pid) && fs.readFileSync(fake.pid, "utf8").trim()));
  assert.ok(isAlive(hangingPid), "the call returned while the hook still ran");

  // Behind the hung run: as many as may wait, then one more that is dropped.
  setEnv({ VESK_TUI_HOOK: fake.recording });
  const capacity = 64;
  for (let i = 0; i <= capacity; i++) await hooks.event({ event: { type: "session.status", properties: { n: i } } });

  const args = await waitFor("the waiting runs", () => {
    const lines = recordedArgs().slice(already);
    return lines.length >= capacity && lines;
  }, HOOK_WAIT_MS + 4 * SLACK_MS);
  const elapsed = Date.now() - started;
  await new Promise((resolve) => setTimeout(resolve, 200));
  assert.equal(recordedArgs().slice(already).length, capacity, "one run past the cap is dropped");
  assert.deepEqual(new Set(args), new Set(["opencode\tsession.status"]));
  assert.ok(elapsed < HOOK_WAIT_MS + 4 * SLACK_MS, `took ${elapsed} ms`);
  await waitFor("the hung hook to be gone", () => !isAlive(hangingPid));
  assert.ok(logs.some((l) => l.message.includes("no answer within 5000 ms")), JSON.stringify(logs));
  assert.ok(logs.some((l) => l.message.includes("dropping")), JSON.stringify(logs));
});

test("every export is a plugin: opencode calls each one with its context", async () => {
  const exports = Object.entries(pluginModule);
  assert.ok(exports.length > 0);
  for (const [name, value] of exports) {
    assert.equal(typeof value, "function", name);
    const hooks = await value({});
    for (const hook of ["event", "tool.execute.before", "tool.execute.after"]) {
      assert.equal(typeof hooks[hook], "function", `${name} ${hook}`);
    }
  }
});

test("a message is placed in its session, a sub-agent's every event in its parent's tree", async () => {
  const PARENT = "ses_parent";
  const SUB = "ses_sub";
  const cases = [
    { note: "a message of an unknown session: its own id and parent are not sessions",
      event: { type: "message.updated", properties: { info: { id: "msg_a", sessionID: PARENT, parentID: "msg_q", role: "assistant" } } },
      top: { sessionID: PARENT }, properties: ["message"] },
    { note: "the sub-agent's session is learnt from its info",
      event: { type: "session.created", properties: { info: { id: SUB, parentID: PARENT, directory: "/w" } } },
      top: { sessionID: SUB, parentID: PARENT, root_session_id: PARENT }, properties: ["info"] },
    { note: "a later message of the sub-agent names its parent session, never the message it answers",
      event: { type: "message.updated", properties: { info: { id: "msg_b", sessionID: SUB, parentID: "msg_c" } } },
      top: { sessionID: SUB, parentID: PARENT, root_session_id: PARENT }, properties: ["message"] },
    { note: "the sub-agent's turn end",
      event: { type: "session.idle", properties: { sessionID: SUB } },
      top: { sessionID: SUB, parentID: PARENT, root_session_id: PARENT }, properties: ["sessionID"] },
    { note: "a session event whose info is not a session names no parent",
      event: { type: "session.other", properties: { info: { id: "prt_1", sessionID: PARENT, parentID: "msg_d" } } },
      top: { sessionID: PARENT }, properties: ["item"] },
    { note: "an id of only white space is no session",
      event: { type: "session.status", properties: { sessionID: "  ", status: { type: "busy" } } },
      top: {}, properties: ["sessionID", "status"] },
  ];
  setEnv(recordingEnv());
  const { hooks, logs } = await loadPlugin();
  const already = recordedArgs().length;
  for (const c of cases) await hooks.event({ event: c.event });
  await waitFor("every case", () => recordedArgs().length - already >= cases.length);
  const bodies = recordedStdin().slice(already);
  cases.forEach((c, i) => {
    const { type, properties, ...top } = bodies[i];
    assert.equal(type, c.event.type, c.note);
    assert.deepEqual(top, c.top, c.note);
    assert.deepEqual(Object.keys(properties).sort(), c.properties.sort(), c.note);
  });
  // The message itself is kept, under its own name.
  assert.deepEqual(bodies[0].properties.message, cases[0].event.properties.info);
  assert.deepEqual(logs, []);
});

test("a tool call's ids are on top even when its input is not an object", async () => {
  setEnv(recordingEnv());
  const { hooks } = await loadPlugin();
  const already = recordedArgs().length;
  const cases = [
    { input: { tool: "bash", sessionID: "ses_t", callID: "call_1" }, top: { sessionID: "ses_t", tool_name: "bash", call_id: "call_1" } },
    { input: { tool: 7, sessionID: null, callID: "" }, top: {} },
    { input: undefined, top: {} },
  ];
  for (const c of cases) await hooks["tool.execute.before"](c.input, { args: {} });
  await waitFor("every case", () => recordedArgs().length - already >= cases.length);
  recordedStdin().slice(already).forEach((body, i) => {
    const { input, output, ...top } = body;
    assert.deepEqual(top, cases[i].top, JSON.stringify(cases[i].input));
    assert.deepEqual(output, { args: {} });
  });
});

// A program that loads the plugin, hands it `events` and exits at once, as `opencode run` does
// right after its answer.
function exitingHost(events, env) {
  const script = `
    const { VeskTuiHook } = await import(${JSON.stringify(new URL("../vesk-tui-hook.js", import.meta.url).href)});
    const hooks = await VeskTuiHook({ client: { app: { log: async () => {} } } });
    for (const event of ${JSON.stringify(events)}) await hooks.event({ event });
    process.exit(0);
  `;
  const started = Date.now();
  const child = spawn(process.execPath, ["--input-type=module", "-e", script], {
    env: { ...process.env, ...env },
    stdio: ["ignore", "ignore", "inherit"],
  });
  return new Promise((resolve) => child.on("exit", (code) => resolve({ code, ms: Date.now() - started })));
}

test("runs still owed when opencode exits are made before it ends, in order", async () => {
  const slow = writeScript("slow-hook", `sleep 0.2\n${fs.readFileSync(fake.recording, "utf8").split("\n").slice(1).join("\n")}`);
  const events = Array.from({ length: 6 }, (_, n) => ({ type: "session.status", properties: { sessionID: "ses_exit", n } }));
  events.push({ type: "session.idle", properties: { sessionID: "ses_exit" } });
  const already = recordedArgs().length;
  const { code } = await exitingHost(events, { VESK_TUI_SOCKET: socket, VESK_TUI_HOOK: slow });
  assert.equal(code, 0);
  assert.deepEqual(recordedArgs().slice(already),
    [...Array(6).fill("opencode\tsession.status"), "opencode\tsession.idle", "opencode\tsession.end"]);
  assert.deepEqual(recordedStdin().slice(already).map((b) => b.properties.n), [0, 1, 2, 3, 4, 5, undefined, undefined]);
});

test("as opencode exits, each session still open is ended, a sub-agent's before its parent's", async () => {
  const info = (id, parentID) => ({ id, ...(parentID ? { parentID } : {}), directory: "/w" });
  const events = [
    { type: "session.created", properties: { info: info("ses_main") } },
    { type: "session.created", properties: { info: info("ses_sub", "ses_main") } },
    { type: "session.created", properties: { info: info("ses_subsub", "ses_sub") } },
    { type: "session.created", properties: { info: info("ses_gone") } },
    { type: "session.status", properties: { sessionID: "ses_sub", status: { type: "busy" } } },
    { type: "session.deleted", properties: { info: info("ses_gone") } },
    { type: "session.idle", properties: { sessionID: "ses_main" } },
    { type: "plugin.added", properties: { sessionID: "ses_not_work" } },
  ];
  const already = journalEvents().length;
  const { code } = await exitingHost(events, { VESK_TUI_SOCKET: socket, VESK_TUI_HOOK: HOOK });
  assert.equal(code, 0);
  // The real hook: every run is in the journal once the host has exited.
  const recorded = journalEvents().slice(already);
  const ends = recorded.slice(events.length - 1);
  assert.deepEqual(recorded.slice(0, events.length - 1).map((e) => e.payload.native_event),
    events.slice(0, -1).map((e) => e.type));
  assert.deepEqual(ends.map((e) => `${e.payload.native_event} ${e.kind} ${e.payload.normalized.agent_session_id}`), [
    "session.end agent.session.ended ses_subsub",
    "session.end agent.session.ended ses_sub",
    "session.end agent.session.ended ses_main",
  ], "a deleted session is over already; no event of opencode's own opens one");
  const main = recorded[0].payload.normalized;
  for (const end of ends) assert.equal(end.payload.normalized.agent_tree_id, main.agent_tree_id, "in the main session's tree");
  assert.equal(ends[2].payload.normalized.agent_node_id, main.agent_node_id);
  assert.equal(ends[1].payload.normalized.agent_node_id, recorded[1].payload.normalized.agent_node_id);
});

test("a permission names its tool and call on top, in opencode's shape and the older one", async () => {
  const cases = [
    { event: fixture("permission.asked.json"), top: { tool_name: "bash", call_id: "toolu_01Vx7Nq2Kp4Mw9Lr3Tz5Hb8D" },
      note: "permission.asked names the permission and its tool call" },
    { event: { type: "permission.updated", properties: { id: "per_1", type: "edit", sessionID: "ses_p", messageID: "msg_1",
      callID: "call_1", title: "Edit src/a.ts" } }, top: { tool_name: "edit", call_id: "call_1" },
      note: "before 1.0: permission.updated, its type and callID" },
    { event: { type: "permission.asked", properties: { sessionID: "ses_p", permission: { name: "bash" }, tool: "call_2" } },
      top: {}, note: "values that are not ids name nothing" },
    { event: fixture("permission.replied.json"), top: {}, note: "a reply names no tool" },
    { event: { type: "session.status", properties: { sessionID: "ses_p", permission: "bash", callID: "call_3" } },
      top: {}, note: "only a permission request is read so" },
  ];
  setEnv(recordingEnv());
  const { hooks, logs } = await loadPlugin();
  const already = recordedArgs().length;
  for (const c of cases) await hooks.event({ event: c.event });
  await waitFor("every case", () => recordedArgs().length - already >= cases.length);
  recordedStdin().slice(already).forEach((body, i) => {
    const { type, properties, sessionID, id, ...top } = body;
    assert.deepEqual(top, cases[i].top, cases[i].note);
    assert.deepEqual(properties, cases[i].event.properties, `${cases[i].note}: properties unchanged`);
  });
  assert.deepEqual(logs, []);
});

test("a hook that hangs at exit is stopped: opencode's exit waits a bounded time", async () => {
  const pidFile = path.join(dir, "exit-hang.pid");
  const hang = writeScript("exit-hanging-hook", `echo $$ >> '${pidFile}'\nexec sleep 60`);
  const events = [1, 2, 3].map((n) => ({ type: "session.status", properties: { sessionID: "ses_hang", n } }));
  const { code } = await exitingHost(events, { VESK_TUI_SOCKET: socket, VESK_TUI_HOOK: hang });
  assert.equal(code, 0);
  const pids = fs.readFileSync(pidFile, "utf8").trim().split("\n").map(Number);
  assert.ok(pids.length >= 1);
  await waitFor("every hung hook to be gone", () => pids.every((pid) => !isAlive(pid)));
});

test("the queue is bounded in bytes, and a body over the hook's limit is never queued whole", async () => {
  setEnv({ VESK_TUI_SOCKET: socket, VESK_TUI_HOOK: fake.hanging });
  const { hooks, logs } = await loadPlugin();
  const already = recordedArgs().length;
  fs.rmSync(fake.pid, { force: true });
  await hooks["tool.execute.before"]({ tool: "bash", sessionID: "ses_big", callID: "c0" }, { args: {} });
  const pid = Number(await waitFor("the hanging hook's pid", () => fs.existsSync(fake.pid) && fs.readFileSync(fake.pid, "utf8").trim()));
  setEnv({ VESK_TUI_HOOK: fake.recording });

  // 2 MB of tool output: the hook would refuse it, so only the call's ids go.
  const huge = "x".repeat(2 * 1024 * 1024);
  await hooks["tool.execute.after"]({ tool: "read", sessionID: "ses_big", callID: "c1", args: { filePath: "/f" } }, { output: huge });
  // Bodies of 900,000 bytes: nine fit in 8 MiB, the tenth and later are dropped though far fewer than 64 runs wait.
  const chunk = "y".repeat(900000 - 200);
  for (let n = 0; n < 12; n++) {
    await hooks.event({ event: { type: "session.status", properties: { sessionID: "ses_big", n, status: { note: chunk } } } });
  }
  const expected = 1 + 9;
  await waitFor("the waiting runs", () => recordedArgs().length - already >= expected, HOOK_WAIT_MS + 4 * SLACK_MS);
  await new Promise((resolve) => setTimeout(resolve, 300));
  const bodies = recordedStdin().slice(already);
  assert.equal(bodies.length, expected);
  assert.deepEqual(bodies[0], { sessionID: "ses_big", tool_name: "read", call_id: "c1", truncated: true });
  assert.deepEqual(bodies.slice(1).map((b) => b.properties.n), [0, 1, 2, 3, 4, 5, 6, 7, 8]);
  assert.ok(logs.some((l) => l.message.includes("1048576-byte input limit")), JSON.stringify(logs.map((l) => l.message)));
  assert.ok(logs.some((l) => l.message.includes("dropping")), JSON.stringify(logs.map((l) => l.message)));
  await waitFor("the hung hook to be gone", () => !isAlive(pid));
});

test("a failure whose text itself throws never reaches opencode", async () => {
  const nullPrototype = Object.create(null);
  const throwingMessage = {
    get message() {
      throw new Error("no message either");
    },
  };
  const cases = [
    { note: "a Symbol", thrown: Symbol("boom"), logged: "Symbol(boom)" },
    { note: "an object without a prototype", thrown: nullPrototype, logged: "cannot be shown" },
    { note: "a message getter that throws", thrown: throwingMessage, logged: "[object Object]" },
  ];
  for (const c of cases) {
    setEnv(recordingEnv());
    const { hooks, logs } = await loadPlugin();
    const output = {
      toJSON() {
        throw c.thrown;
      },
    };
    await assert.doesNotReject(async () => {
      await hooks["tool.execute.after"]({ tool: "read", sessionID: "ses_x", callID: "c1" }, output);
      await hooks["tool.execute.before"]({ tool: "read", sessionID: "ses_x", callID: "c2" }, output);
      await hooks.event({ event: { type: "session.status", properties: { get sessionID() { throw c.thrown; } } } });
    }, c.note);
    assert.ok(logs.length > 0, c.note);
    assert.ok(logs[0].message.startsWith("vesk-tui-hook opencode tool.execute.after: "), `${c.note}: ${logs[0].message}`);
    assert.ok(logs[0].message.includes(c.logged), `${c.note}: ${logs[0].message}`);
  }
});

test("wire opencode --write records the hook and the socket for the plugin", async () => {
  const config = path.join(dir, "wired", "vesk-tui-hook.js");
  fs.mkdirSync(path.dirname(config), { recursive: true });
  const wired = spawnSync(JOURNAL_COMMAND, ["wire", "opencode", "--write", "--config", config, "--hook", fake.recording, "--socket", socket]);
  assert.equal(wired.status, 0, wired.stderr.toString());
  const { VeskTuiHook: Wired } = await import(config);
  setEnv({ VESK_TUI_SOCKET: undefined, VESK_TUI_HOOK: undefined });
  const hooks = await Wired({});
  const already = recordedArgs().length;
  await hooks.event({ event: sentinel });
  await waitFor("the wired hook's run", () => recordedArgs().slice(already).includes("opencode\tsession.idle"));
  // The environment still wins over what was wired.
  setEnv({ VESK_TUI_HOOK: fake.failing });
  const logs = [];
  const overridden = await Wired({ client: { app: { log: async ({ body }) => logs.push(body) } } });
  await overridden.event({ event: sentinel });
  await waitFor("the failing hook's report", () => logs.length > 0);
  assert.ok(logs[0].message.includes("cannot reach the server"), logs[0].message);

  // A recorded socket with no server behind it (the local server not started) runs nothing.
  const idle = path.join(dir, "wired-idle", "vesk-tui-hook.js");
  fs.mkdirSync(path.dirname(idle), { recursive: true });
  const rewired = spawnSync(JOURNAL_COMMAND, ["wire", "opencode", "--write", "--config", idle, "--hook", fake.recording,
    "--socket", path.join(dir, "no-server.sock")]);
  assert.equal(rewired.status, 0, rewired.stderr.toString());
  const { VeskTuiHook: Idle } = await import(idle);
  setEnv({ VESK_TUI_SOCKET: undefined, VESK_TUI_HOOK: undefined });
  const before = recordedArgs().length;
  await (await Idle({})).event({ event: sentinel });
  setEnv(recordingEnv());
  await hooks.event({ event: { ...sentinel, properties: { sessionID: "ses_after" } } });
  await waitFor("the run after", () => recordedArgs().length > before);
  await new Promise((resolve) => setTimeout(resolve, 200));
  assert.deepEqual(recordedStdin().slice(before).map((b) => b.sessionID), ["ses_after"]);
});
