// Forwards opencode's work to vesk-tui-hook: opencode has no command hooks, so this plugin runs
// `vesk-tui-hook opencode <event>` with the JSON on standard input, as a command hook would.
// Plain ES module, no dependencies; opencode calls every export as a plugin, so there is one export.
import { spawn } from "node:child_process";
import path from "node:path";

// Bus event families that describe the agent's work. opencode adds families that describe itself
// without notice (plugin.added, catalog.updated, reference.updated, integration.updated in 1.19), so
// only what is listed here is forwarded: each run costs a process and a journal line.
const WORK_EVENT_PREFIXES = ["session.", "message.", "permission.", "question.", "todo.", "command."];
const WORK_EVENTS = ["file.edited"];
// Message parts change once per streamed chunk; message.updated already carries each message.
const CHUNK_EVENT_PREFIXES = ["message.part."];

// A little over the hook's own 4 s delivery deadline: a run still going then is stuck, not slow.
const HOOK_WAIT_MS = 5000;
// Runs waiting behind a slow hook; past this, new work is dropped rather than held in memory.
const MAX_WAITING_RUNS = 64;
const STDERR_KEPT_BYTES = 1024;

function isWorkEvent(type) {
  if (typeof type !== "string") return false;
  if (CHUNK_EVENT_PREFIXES.some((prefix) => type.startsWith(prefix))) return false;
  return WORK_EVENTS.includes(type) || WORK_EVENT_PREFIXES.some((prefix) => type.startsWith(prefix));
}

// The command to run, or an error text. A relative path would resolve against whichever project
// directory opencode runs in, so only an absolute path or a bare name (looked up in PATH) is taken.
function hookCommand(env) {
  const configured = env.VESK_TUI_HOOK;
  if (!configured) return { command: "vesk-tui-hook" };
  if (configured.includes("/") && !path.isAbsolute(configured)) {
    return { error: `VESK_TUI_HOOK must be an absolute path, not ${JSON.stringify(configured)}` };
  }
  return { command: configured };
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
      resolve(failure);
    };
    let child;
    try {
      child = spawn(run.command, ["opencode", run.eventType], {
        stdio: ["pipe", "ignore", "pipe"],
        windowsHide: true,
      });
    } catch (error) {
      finish(`${label}: ${error.message}`);
      return;
    }
    let stderr = "";
    child.stderr?.setEncoding("utf8");
    child.stderr?.on("data", (text) => {
      if (stderr.length < STDERR_KEPT_BYTES) stderr += text;
    });
    child.stderr?.on("error", () => {});
    child.on("error", (error) => finish(`${label}: ${error.message}`));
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
    child.stdin?.end(run.body);
  });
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
  const waiting = [];
  let draining = false;
  const drain = async () => {
    draining = true;
    try {
      while (waiting.length > 0) report(await runHook(waiting.shift()));
    } finally {
      draining = false;
    }
  };

  // Payload and settings are taken when the event arrives: opencode may still change a tool's `output`.
  const forward = (eventType, payload) => {
    try {
      const env = process.env;
      // Without a socket the hook records nothing; skipping saves a process per event outside the workspace.
      if (!env.VESK_TUI_SOCKET) return;
      const { command, error } = hookCommand(env);
      if (error) return report(error);
      if (waiting.length >= MAX_WAITING_RUNS) {
        return report(`vesk-tui-hook: ${MAX_WAITING_RUNS} runs already waiting; dropping new events`);
      }
      waiting.push({ command, eventType, body: JSON.stringify(payload) });
      if (!draining) drain().catch(() => {});
    } catch (error) {
      report(`vesk-tui-hook opencode ${eventType}: ${error?.message ?? error}`);
    }
  };

  return {
    event: async (input) => {
      try {
        const event = input?.event;
        if (isWorkEvent(event?.type)) forward(event.type, event);
      } catch {
        // An event that cannot even be read is not the agent's work.
      }
    },
    // Fire-and-forget: a tool is never delayed or blocked by the journal.
    "tool.execute.before": async (input, output) => forward("tool.execute.before", { input, output }),
    "tool.execute.after": async (input, output) => forward("tool.execute.after", { input, output }),
  };
};
