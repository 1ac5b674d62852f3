// Forwards opencode's work to vesk-tui-hook: opencode has no command hooks, so this plugin runs
// `vesk-tui-hook opencode <event>` with a JSON payload of its own shaping on standard input.
// Plain ES module, no dependencies; opencode calls every export as a plugin, so there is one export.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

// Written by `vesk-tui-journal wire opencode --write`: the hook and the socket it was wired with,
// taken when opencode's environment names neither. Keep this one line as it is; wire rewrites it.
const WIRED = {"hook":"","socket":""};

// Bus event families that describe the agent's work. opencode adds families that describe itself
// without notice (plugin.added, catalog.updated, reference.updated, integration.updated in 1.19), so
// only what is listed here is forwarded: each run costs a process and a journal line.
const WORK_EVENT_PREFIXES = ["session.", "message.", "permission.", "question.", "todo.", "command."];
const WORK_EVENTS = ["file.edited"];
// Message parts change once per streamed chunk; message.updated already carries each message.
const CHUNK_EVENT_PREFIXES = ["message.part."];

// A little over the hook's own 4 s delivery deadline: a run still going then is stuck, not slow.
const HOOK_WAIT_MS = 5000;
// What runs are still owed may take, in all, once opencode is leaving.
const EXIT_WAIT_MS = 5000;
// The hook reads at most this much standard input and refuses more.
const HOOK_INPUT_LIMIT = 1048576;
// Runs waiting behind a slow hook; past either bound, new work is dropped rather than held in memory.
const MAX_WAITING_RUNS = 64;
const MAX_WAITING_BYTES = 8 * HOOK_INPUT_LIMIT;
// Sessions whose parent the plugin remembers, so a sub-agent's every event names its tree; as many
// open sessions are ended when opencode exits.
const MAX_KNOWN_SESSIONS = 1024;
// The plugin's own event, one per session still open when opencode exits: opencode sends no end of
// its own (`opencode run` just stops), and a tree without one looks active for half an hour.
const SESSION_END_EVENT = "session.end";
const STDERR_KEPT_BYTES = 1024;

function isWorkEvent(type) {
  if (typeof type !== "string") return false;
  if (CHUNK_EVENT_PREFIXES.some((prefix) => type.startsWith(prefix))) return false;
  return WORK_EVENTS.includes(type) || WORK_EVENT_PREFIXES.some((prefix) => type.startsWith(prefix));
}

// A failure as text, whatever was thrown: a Symbol, an object without a prototype or one whose
// `message` getter throws would make a template literal throw in turn, into opencode.
function describe(error) {
  try {
    const message = error?.message;
    if (typeof message === "string" && message !== "") return message;
  } catch {
    // Fall through to the value itself.
  }
  try {
    return String(error);
  } catch {
    return "a failure that cannot be shown as text";
  }
}

// The command to run and the environment to run it in, or an error text. A relative path would
// resolve against whichever project directory opencode runs in, so only an absolute path or a bare
// name (looked up in PATH) is taken.
function hookSettings(env) {
  // Without a socket the hook records nothing; skipping saves a process per event outside the
  // workspace. The recorded socket is the local server's, which may not be running.
  const socket = env.VESK_TUI_SOCKET || (WIRED.socket && fs.existsSync(WIRED.socket) ? WIRED.socket : "");
  if (!socket) return null;
  const configured = env.VESK_TUI_HOOK || WIRED.hook;
  if (configured && configured.includes("/") && !path.isAbsolute(configured)) {
    return { error: `VESK_TUI_HOOK must be an absolute path, not ${JSON.stringify(configured)}` };
  }
  const hookEnv = env.VESK_TUI_SOCKET ? env : { ...env, VESK_TUI_SOCKET: socket };
  return { command: configured || "vesk-tui-hook", env: hookEnv };
}

const isObject = (value) => typeof value === "object" && value !== null && !Array.isArray(value);
const idText = (value) => (typeof value === "string" && value.trim() !== "" ? value : undefined);

// A session's info carries no sessionID of its own; a message's or a part's does.
function sessionInfoOf(type, properties) {
  const info = properties?.info;
  if (!type.startsWith("session.") || !isObject(info) || "sessionID" in info || !idText(info.id)) return undefined;
  return info;
}

// Sessions seen with their parents, oldest first; a sub-agent's later events carry no parent of their own.
class SessionParents {
  constructor() {
    this.parents = new Map();
  }

  learn(sessionID, parentID) {
    this.parents.delete(sessionID);
    this.parents.set(sessionID, parentID ?? null);
    if (this.parents.size > MAX_KNOWN_SESSIONS) this.parents.delete(this.parents.keys().next().value);
  }

  parentOf(sessionID) {
    return this.parents.get(sessionID) ?? undefined;
  }

  // How many known parents the session has above it: 0 for a main session.
  depthOf(sessionID) {
    let depth = 0;
    const seen = new Set([sessionID]);
    for (let at = this.parentOf(sessionID); at !== undefined && !seen.has(at); at = this.parentOf(at)) {
      seen.add(at);
      depth += 1;
    }
    return depth;
  }

  // The first session up the chain; undefined for a session with no known parent.
  rootOf(sessionID) {
    let root;
    const seen = new Set([sessionID]);
    for (let at = this.parentOf(sessionID); at !== undefined && !seen.has(at); at = this.parentOf(at)) {
      seen.add(at);
      root = at;
    }
    return root;
  }
}

// Adds what the hook reads at the top level: the session the event belongs to, its parent session
// and the tree's root session, where known.
function placeInSession(shaped, sessionID, sessions) {
  if (!sessionID) return shaped;
  shaped.sessionID = sessionID;
  const parentID = sessions.parentOf(sessionID);
  if (parentID) {
    shaped.parentID = parentID;
    shaped.root_session_id = sessions.rootOf(sessionID);
  }
  return shaped;
}

// opencode names the tool a permission is for (`permission`, or `type` before 1.0) and its call,
// in places the hook does not read; they go on top, as for a tool call.
function placeTool(shaped, properties) {
  const tool = idText(properties?.permission) ?? idText(properties?.type);
  const call = idText(properties?.tool?.callID) ?? idText(properties?.callID);
  if (tool) shaped.tool_name = tool;
  if (call) shaped.call_id = call;
}

// A bus event as the hook reads it. For a message, `properties.info` is the message: its `id` is the
// message's and its `parentID` the message it answers, and the hook would take them for the session
// and a parent session, so that info moves to `properties.message` and the session goes on top.
function shapeBusEvent(event, sessions) {
  const shaped = { ...event };
  const properties = isObject(event.properties) ? event.properties : undefined;
  const session = sessionInfoOf(event.type, properties);
  if (session) {
    sessions.learn(session.id, idText(session.parentID));
    return placeInSession(shaped, session.id, sessions);
  }
  let sessionID = idText(properties?.sessionID);
  if (properties && "info" in properties) {
    const { info, ...rest } = properties;
    sessionID ??= idText(info?.sessionID);
    shaped.properties = { ...rest, [event.type.startsWith("message.") ? "message" : "item"]: info };
  }
  sessionID ??= idText(properties?.part?.sessionID);
  if (event.type === "permission.asked" || event.type === "permission.updated") placeTool(shaped, properties);
  return placeInSession(shaped, sessionID, sessions);
}

// The sessions this opencode has worked in and not deleted, least recently active first.
class OpenSessions {
  constructor() {
    this.open = new Set();
  }

  note(type, sessionID) {
    if (!sessionID) return;
    this.open.delete(sessionID);
    if (type === "session.deleted") return;
    this.open.add(sessionID);
    if (this.open.size > MAX_KNOWN_SESSIONS) this.open.delete(this.open.values().next().value);
  }

  list() {
    return [...this.open];
  }
}

// A tool hook's (input, output): the session, tool and call ids sit in `input`, which the hook
// redacts whole, so they go on top too.
function shapeToolCall(input, output, sessions) {
  const shaped = {};
  const tool = idText(input?.tool);
  const call = idText(input?.callID);
  if (tool) shaped.tool_name = tool;
  if (call) shaped.call_id = call;
  placeInSession(shaped, idText(input?.sessionID), sessions);
  shaped.input = input;
  shaped.output = output;
  return shaped;
}

const TOO_LARGE = Symbol("too large");

// The payload as JSON text and its size in bytes, or TOO_LARGE once it passes the hook's limit. The count aborts the
// walk early, so a huge tool result costs about one limit's worth of work, not its whole size;
// every unit counted stands for at least one byte of the text.
function serialize(payload) {
  let budget = HOOK_INPUT_LIMIT;
  let body;
  try {
    body = JSON.stringify(payload, function count(key, value) {
      const kind = typeof value;
      if (kind === "undefined" || kind === "function" || kind === "symbol") return value;
      budget -= kind === "string" ? value.length + 2 : 1;
      if (key !== "" && !Array.isArray(this)) budget -= key.length + 3;
      if (budget < 0) throw TOO_LARGE;
      return value;
    });
  } catch (error) {
    if (error === TOO_LARGE) return TOO_LARGE;
    throw error;
  }
  body ??= "";
  const bytes = Buffer.byteLength(body);
  return bytes > HOOK_INPUT_LIMIT ? TOO_LARGE : { body, bytes };
}

// Runs the hook once; resolves when it ends or is stopped at the bound, never rejects. No shell:
// the event type comes from outside and stays one argument.
function runHook(run) {
  return new Promise((resolve) => {
    const label = `vesk-tui-hook opencode ${run.eventType}`;
    let settled = false;
    let timer;
    const finish = (failure) => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      run.child = null;
      resolve(failure);
    };
    let child;
    try {
      child = spawn(run.command, ["opencode", run.eventType], {
        stdio: ["pipe", "ignore", "pipe"],
        env: run.env,
        windowsHide: true,
      });
    } catch (error) {
      finish(`${label}: ${describe(error)}`);
      return;
    }
    run.child = child;
    run.inputSent = false;
    let stderr = "";
    child.stderr?.setEncoding("utf8");
    child.stderr?.on("data", (text) => {
      if (stderr.length < STDERR_KEPT_BYTES) stderr += text;
    });
    child.stderr?.on("error", () => {});
    child.on("error", (error) => finish(`${label}: ${describe(error)}`));
    child.on("close", (code, signal) => {
      if (code === 0) return finish(null);
      const cause = stderr.split("\n")[0] || (signal ? `killed by ${signal}` : `exit status ${code}`);
      finish(`${label}: ${cause}`);
    });
    // Finish at the bound without waiting for "close": a grandchild holding stderr open would delay it.
    timer = setTimeout(() => {
      child.kill("SIGKILL");
      child.stderr?.destroy();
      finish(`${label}: no answer within ${HOOK_WAIT_MS} ms, stopped`);
    }, HOOK_WAIT_MS);
    timer.unref?.();
    // A hook that exits without reading its input closes the pipe; that is its own failure, reported above.
    child.stdin?.on("error", () => {});
    child.stdin?.end(run.body, () => {
      run.inputSent = true;
    });
  });
}

// Synchronous waiting, for the one place where the event loop no longer runs: process exit.
const pause = (ms) => Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, ms);

// Whether `pid` has ended. Nobody reaps a child once the event loop has stopped, so an ended one
// stays a zombie; without /proc there is no telling, and the run counts as ended.
function hasEnded(pid) {
  let stat;
  try {
    stat = fs.readFileSync(`/proc/${pid}/stat`, "latin1");
  } catch {
    return true;
  }
  return stat.slice(stat.lastIndexOf(")") + 2, stat.lastIndexOf(")") + 3) === "Z";
}

// opencode exits right after its last answer (`opencode run`), a few milliseconds after the
// turn's end arrives: the runs still owed are made here, in order, within EXIT_WAIT_MS in all.
const liveQueues = new Set();
let exitHookInstalled = false;

function finishAtExit() {
  const deadline = Date.now() + EXIT_WAIT_MS;
  for (const queue of liveQueues) {
    let ends = [];
    try {
      ends = queue.endsAtExit();
    } catch {
      // Nothing can be reported any more; what is owed still goes.
    }
    const current = queue.current;
    if (current?.child) {
      const child = current.child;
      if (current.inputSent) {
        while (!hasEnded(child.pid) && Date.now() < deadline) pause(2);
        if (!hasEnded(child.pid)) child.kill("SIGKILL");
      } else {
        // Its input would be cut short: run it again from the start.
        child.kill("SIGKILL");
        queue.waiting.unshift(current);
      }
    }
    queue.waiting.push(...ends);
    while (queue.waiting.length > 0) {
      const run = queue.waiting.shift();
      const left = deadline - Date.now();
      if (left <= 0) return;
      try {
        spawnSync(run.command, ["opencode", run.eventType], {
          input: run.body,
          env: run.env,
          stdio: ["pipe", "ignore", "ignore"],
          timeout: left,
          killSignal: "SIGKILL",
        });
      } catch {
        // Nothing can be reported any more.
      }
    }
  }
}

function register(queue) {
  liveQueues.add(queue);
  if (exitHookInstalled) return;
  exitHookInstalled = true;
  try {
    process.on("exit", finishAtExit);
  } catch {
    // A host without process events loses its last runs, as before.
  }
}

export const VeskTuiHook = async (context) => {
  const client = context?.client;
  let lastFailure = null;
  // Failures go to opencode's log, never to the terminal it draws on; a hook failing on every event
  // (a stopped server) is logged once until a run succeeds again.
  const report = (failure) => {
    if (failure === lastFailure) return;
    lastFailure = failure;
    if (failure === null) return;
    try {
      Promise.resolve(client?.app?.log?.({ body: { service: "vesk-tui-hook", level: "warn", message: failure } }))
        .catch(() => {});
    } catch {
      // Logging is best effort.
    }
  };

  // One run at a time, in arrival order, so the journal keeps opencode's order (a tool's before
  // lands ahead of its after). Callers never wait on this chain.
  const queue = { waiting: [], waitingBytes: 0, current: null, endsAtExit: () => endRuns() };
  register(queue);
  const sessions = new SessionParents();
  const open = new OpenSessions();
  let draining = false;
  const drain = async () => {
    draining = true;
    try {
      while (queue.waiting.length > 0) {
        const run = queue.waiting.shift();
        queue.waitingBytes -= run.bytes;
        queue.current = run;
        const failure = await runHook(run);
        queue.current = null;
        report(failure);
      }
    } finally {
      draining = false;
    }
  };

  // The run of one event, or null when there is none to make.
  const makeRun = (settings, eventType, shaped) => {
    let text = serialize(shaped);
    if (text === TOO_LARGE) {
      // The hook would refuse the whole of it; what identifies the event still goes.
      const { input, output, properties, ...rest } = shaped;
      text = serialize({ ...rest, truncated: true });
      report(`vesk-tui-hook opencode ${eventType}: over the hook's ${HOOK_INPUT_LIMIT}-byte input limit; sent without its content`);
      if (text === TOO_LARGE) return null;
    }
    return { command: settings.command, env: settings.env, eventType, body: text.body, bytes: text.bytes };
  };

  // Payload and settings are taken when the event arrives: opencode may still change a tool's `output`.
  const forward = (eventType, shape) => {
    try {
      const settings = hookSettings(process.env);
      if (settings === null) return;
      if (settings.error) return report(settings.error);
      const run = makeRun(settings, eventType, shape());
      if (run === null) return;
      if (queue.waiting.length >= MAX_WAITING_RUNS || queue.waitingBytes + run.bytes > MAX_WAITING_BYTES) {
        return report(`vesk-tui-hook: ${queue.waiting.length} runs already waiting; dropping new events`);
      }
      queue.waiting.push(run);
      queue.waitingBytes += run.bytes;
      if (!draining) drain().catch(() => {});
    } catch (error) {
      report(`vesk-tui-hook opencode ${eventType}: ${describe(error)}`);
    }
  };

  // The end of every session still open, as opencode exits; past the queue's bounds, since these
  // are the last runs and the exit's own time limit holds them.
  const endRuns = () => {
    const settings = hookSettings(process.env);
    if (settings === null || settings.error) return [];
    // Deepest first, as a sub-agent ends before the session that started it.
    const ending = open.list().sort((a, b) => sessions.depthOf(b) - sessions.depthOf(a));
    return ending.map((sessionID) => makeRun(settings, SESSION_END_EVENT,
      placeInSession({ type: SESSION_END_EVENT, properties: { sessionID } }, sessionID, sessions)))
      .filter((run) => run !== null);
  };

  return {
    event: async (input) => {
      try {
        const event = input?.event;
        if (!isWorkEvent(event?.type)) return;
        forward(event.type, () => {
          const shaped = shapeBusEvent(event, sessions);
          open.note(event.type, shaped.sessionID);
          return shaped;
        });
      } catch {
        // An event that cannot even be read is not the agent's work.
      }
    },
    // Fire-and-forget: a tool is never delayed or blocked by the journal.
    "tool.execute.before": async (input, output) =>
      forward("tool.execute.before", () => shapeToolCall(input, output, sessions)),
    "tool.execute.after": async (input, output) =>
      forward("tool.execute.after", () => shapeToolCall(input, output, sessions)),
  };
};
