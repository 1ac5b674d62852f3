#!/usr/bin/env python3
"""Fake model servers for scripts/real-agents.sh, on one loopback port.

Speaks just enough of four APIs for an agent CLI to run one scripted turn:
  POST /v1/messages                              Anthropic messages (streamed or not)
  POST /v1/chat/completions                      OpenAI chat completions (streamed or not)
  POST /v1/responses                             OpenAI responses (streamed)
  POST /v1beta/models/M:(stream)generateContent  Gemini

The script: a conversation whose user text holds VESK-SPAWN and offers a sub-agent tool starts a
sub-agent with the prompt VESK-RUN; one holding VESK-RUN (or VESK-SPAWN without such a tool) calls
the shell tool once with COMMAND, or with the command in backquotes right after the marker
(VESK-RUN `touch greeting.txt`), asking to leave codex's sandbox when the text says "outside the
sandbox"; once any tool result is in the conversation, or for any other request (titles,
summaries, quota checks), the answer is plain text. Every request is logged, one JSON line each,
to the log file.

usage: fake-models.py PORT_FILE LOG_FILE LIFETIME_SECONDS
It writes the port it listens on to PORT_FILE and stops by itself after LIFETIME_SECONDS.
"""
import json
import re
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

COMMAND = "echo vesk-real-agents"
ANSWER = "Done: the command printed vesk-real-agents."
SHELL_TOOLS = ("Bash", "bash", "shell", "shell_command", "exec_command", "run_shell_command", "Execute",
               "execute", "local_shell")
AGENT_TOOLS = ("Agent", "Task")
SUB_PROMPT = "VESK-RUN: run the shell command `" + COMMAND + "` once, then reply with one short sentence."


def texts(value):
    """Every string inside a JSON value."""
    if isinstance(value, str):
        yield value
    elif isinstance(value, list):
        for item in value:
            yield from texts(item)
    elif isinstance(value, dict):
        for item in value.values():
            yield from texts(item)


def has_key_value(value, key, wanted):
    if isinstance(value, list):
        return any(has_key_value(v, key, wanted) for v in value)
    if isinstance(value, dict):
        if value.get(key) in wanted:
            return True
        return any(has_key_value(v, key, wanted) for v in value.values())
    return False


class Conversation:
    """What a request holds, whichever API it came in."""

    def __init__(self, user_texts, tool_names, tool_schemas, answered):
        self.user = "\n".join(user_texts)
        self.tools = tool_names
        self.schemas = tool_schemas
        self.answered = answered

    def plan(self):
        """("text", None), ("shell", tool name) or ("agent", tool name)."""
        if self.answered:
            return ("text", None)
        agent = next((t for t in AGENT_TOOLS if t in self.tools), None)
        shell = next((t for t in SHELL_TOOLS if t in self.tools), None)
        if "VESK-SPAWN" in self.user and agent:
            return ("agent", agent)
        if ("VESK-RUN" in self.user or "VESK-SPAWN" in self.user) and shell:
            return ("shell", shell)
        return ("text", None)

    def command(self):
        asked = re.search(r"VESK-(?:RUN|SPAWN) `([^`]+)`", self.user)
        return asked.group(1) if asked else COMMAND

    def arguments(self, kind, tool):
        command = self.command()
        if kind == "agent":
            prompt = SUB_PROMPT if command == COMMAND else "VESK-RUN `%s`: run it once, then say so." % command
            return {"description": "Run the command", "prompt": prompt, "subagent_type": "general-purpose"}
        props = (self.schemas.get(tool) or {}).get("properties") or {}
        for name in ("command", "cmd"):
            if name in props:
                if props[name].get("type") == "array":
                    return {name: ["bash", "-lc", command]}
                args = {name: command}
                if "description" in props:
                    args["description"] = "Print a word" if command == COMMAND else "Run " + command
                # codex's shell runs in its sandbox unless the model asks to leave it, which is what asks
                # the person under approval_policy "on-request".
                if "sandbox_permissions" in props and "outside the sandbox" in self.user:
                    args["sandbox_permissions"] = "require_escalated"
                    if "justification" in props:
                        args["justification"] = "Do you allow writing greeting.txt outside the sandbox?"
                # droid's Execute asks the model to rate the command's risk.
                if "riskLevel" in props:
                    args["riskLevelReason"] = "It only prints a word."
                    args["riskLevel"] = "low"
                return args
        return {"command": command}


def anthropic_conversation(body):
    user, answered = [], False
    for message in body.get("messages", []):
        content = message.get("content")
        if message.get("role") == "user":
            if isinstance(content, str):
                user.append(content)
            else:
                for block in content or []:
                    if block.get("type") == "tool_result":
                        answered = True
                        RESULTS.append(" ".join(texts(block.get("content")))[:300])
                    elif block.get("type") == "text":
                        user.append(block.get("text", ""))
    tools = body.get("tools") or []
    return Conversation(user, [t.get("name") for t in tools], {t.get("name"): t.get("input_schema") for t in tools},
                        answered)


def chat_conversation(body):
    user, answered = [], False
    for message in body.get("messages", []):
        if message.get("role") == "user":
            user.extend(texts(message.get("content")))
        if message.get("role") == "tool":
            answered = True
    tools = [t.get("function", {}) for t in body.get("tools") or []]
    return Conversation(user, [t.get("name") for t in tools], {t.get("name"): t.get("parameters") for t in tools},
                        answered)


def responses_conversation(body):
    items = body.get("input")
    if isinstance(items, str):
        items = [{"role": "user", "content": items}]
    user, answered = [], False
    for item in items or []:
        if item.get("type") in ("function_call_output", "custom_tool_call_output", "local_shell_call_output"):
            answered = True
        elif item.get("role") == "user":
            user.extend(texts(item.get("content")))
    tools = body.get("tools") or []
    names = [t.get("name") or t.get("type") for t in tools]
    return Conversation(user, names, {t.get("name"): t.get("parameters") for t in tools if t.get("name")}, answered)


def gemini_conversation(body):
    user, answered = [], False
    for content in body.get("contents", []):
        for part in content.get("parts", []):
            if "functionResponse" in part:
                answered = True
            elif content.get("role") == "user" and "text" in part:
                user.append(part["text"])
    names, schemas = [], {}
    for tool in body.get("tools") or []:
        for declaration in tool.get("functionDeclarations") or []:
            names.append(declaration.get("name"))
            schemas[declaration.get("name")] = declaration.get("parametersJsonSchema") or declaration.get("parameters")
    return Conversation(user, names, schemas, answered)


class Counter:
    def __init__(self):
        self.lock = threading.Lock()
        self.n = 0

    def next(self):
        with self.lock:
            self.n += 1
            return self.n


COUNTER = Counter()
RESULTS = []  # the last tool results seen, for the log


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_json(self, value, status=200):
        data = json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def start_events(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True

    def event(self, data, name=None):
        text = ("event: %s\n" % name if name else "") + "data: " + (data if isinstance(data, str) else json.dumps(data))
        self.wfile.write((text + "\n\n").encode())
        self.wfile.flush()

    def do_GET(self):
        self.log_request_line(None)
        if self.path.startswith("/v1/models") or self.path.startswith("/v1beta/models"):
            return self.send_json({"data": [{"id": "fake-model", "object": "model"}], "models": []})
        self.send_json({}, 200)

    def do_HEAD(self):
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_request_line(self, body, plan=None):
        with open(LOG, "a") as log:
            entry = {"method": self.command, "path": self.path, "plan": plan, "model": (body or {}).get("model")}
            if RESULTS:
                entry["tool_result"] = RESULTS.pop()
            log.write(json.dumps(entry) + "\n")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(length) if length else b""
        try:
            body = json.loads(raw or b"{}")
        except ValueError:
            body = {}
        path = self.path.split("?")[0]
        if path.endswith("/messages/count_tokens"):
            self.log_request_line(body)
            return self.send_json({"input_tokens": 10})
        if path.endswith("/messages"):
            return self.anthropic(body)
        if path.endswith("/chat/completions"):
            return self.chat(body)
        if path.endswith("/responses"):
            return self.openai_responses(body)
        match = re.search(r"/models/([^/:]+):(streamGenerateContent|generateContent|countTokens)$", path)
        if match:
            if match.group(2) == "countTokens":
                self.log_request_line(body)
                return self.send_json({"totalTokens": 10})
            return self.gemini(body, match.group(2) == "streamGenerateContent")
        self.log_request_line(body)
        self.send_json({"error": {"message": "not faked: " + path}}, 404)

    # Anthropic messages
    def anthropic(self, body):
        conversation = anthropic_conversation(body)
        kind, tool = conversation.plan()
        self.log_request_line(body, kind)
        n = COUNTER.next()
        if kind == "text":
            block = {"type": "text", "text": ANSWER}
            stop = "end_turn"
        else:
            block = {"type": "tool_use", "id": "toolu_fake%04d" % n, "name": tool,
                     "input": conversation.arguments(kind, tool)}
            stop = "tool_use"
        usage = {"input_tokens": 10, "output_tokens": 5, "cache_creation_input_tokens": 0,
                 "cache_read_input_tokens": 0}
        message = {"id": "msg_fake%04d" % n, "type": "message", "role": "assistant",
                   "model": body.get("model", "fake-model"), "content": [block], "stop_reason": stop,
                   "stop_sequence": None, "usage": usage}
        if not body.get("stream"):
            return self.send_json(message)
        self.start_events()
        start = dict(message, content=[], stop_reason=None)
        self.event({"type": "message_start", "message": start}, "message_start")
        if block["type"] == "text":
            self.event({"type": "content_block_start", "index": 0, "content_block": {"type": "text", "text": ""}},
                       "content_block_start")
            self.event({"type": "content_block_delta", "index": 0, "delta": {"type": "text_delta", "text": ANSWER}},
                       "content_block_delta")
        else:
            self.event({"type": "content_block_start", "index": 0,
                        "content_block": dict(block, input={})}, "content_block_start")
            self.event({"type": "content_block_delta", "index": 0,
                        "delta": {"type": "input_json_delta", "partial_json": json.dumps(block["input"])}},
                       "content_block_delta")
        self.event({"type": "content_block_stop", "index": 0}, "content_block_stop")
        self.event({"type": "message_delta", "delta": {"stop_reason": stop, "stop_sequence": None},
                    "usage": {"output_tokens": 5}}, "message_delta")
        self.event({"type": "message_stop"}, "message_stop")

    # OpenAI chat completions
    def chat(self, body):
        conversation = chat_conversation(body)
        kind, tool = conversation.plan()
        self.log_request_line(body, kind)
        n = COUNTER.next()
        usage = {"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 15}
        if kind == "text":
            message = {"role": "assistant", "content": ANSWER}
            finish = "stop"
        else:
            call = {"id": "call_fake%04d" % n, "type": "function",
                    "function": {"name": tool, "arguments": json.dumps(conversation.arguments(kind, tool))}}
            message = {"role": "assistant", "content": None, "tool_calls": [call]}
            finish = "tool_calls"
        base = {"id": "chatcmpl-fake%04d" % n, "created": 1765790000, "model": body.get("model", "fake-model")}
        if not body.get("stream"):
            return self.send_json(dict(base, object="chat.completion",
                                       choices=[{"index": 0, "message": message, "finish_reason": finish}],
                                       usage=usage))
        self.start_events()
        delta = {"role": "assistant"}
        if kind == "text":
            delta["content"] = ANSWER
        else:
            delta["tool_calls"] = [dict(message["tool_calls"][0], index=0)]
        self.event(dict(base, object="chat.completion.chunk",
                        choices=[{"index": 0, "delta": delta, "finish_reason": None}]))
        self.event(dict(base, object="chat.completion.chunk",
                        choices=[{"index": 0, "delta": {}, "finish_reason": finish}], usage=usage))
        self.event("[DONE]")

    # OpenAI responses
    def openai_responses(self, body):
        conversation = responses_conversation(body)
        kind, tool = conversation.plan()
        self.log_request_line(body, kind)
        n = COUNTER.next()
        if kind == "text":
            item = {"type": "message", "id": "msg_fake%04d" % n, "role": "assistant", "status": "completed",
                    "content": [{"type": "output_text", "text": ANSWER, "annotations": []}]}
        else:
            item = {"type": "function_call", "id": "fc_fake%04d" % n, "call_id": "call_fake%04d" % n,
                    "name": tool, "arguments": json.dumps(conversation.arguments(kind, tool)), "status": "completed"}
        usage = {"input_tokens": 10, "input_tokens_details": {"cached_tokens": 0}, "output_tokens": 5,
                 "output_tokens_details": {"reasoning_tokens": 0}, "total_tokens": 15}
        response = {"id": "resp_fake%04d" % n, "object": "response", "created_at": 1765790000,
                    "model": body.get("model", "fake-model"), "status": "completed", "output": [item],
                    "usage": usage}
        if not body.get("stream"):
            return self.send_json(response)
        self.start_events()
        self.event({"type": "response.created", "response": dict(response, status="in_progress", output=[])},
                   "response.created")
        self.event({"type": "response.output_item.added", "output_index": 0, "item": item},
                   "response.output_item.added")
        if kind == "text":
            self.event({"type": "response.output_text.delta", "item_id": item["id"], "output_index": 0,
                        "content_index": 0, "delta": ANSWER}, "response.output_text.delta")
        self.event({"type": "response.output_item.done", "output_index": 0, "item": item},
                   "response.output_item.done")
        self.event({"type": "response.completed", "response": response}, "response.completed")

    # Gemini
    def gemini(self, body, stream):
        conversation = gemini_conversation(body)
        kind, tool = conversation.plan()
        self.log_request_line(body, kind)
        if kind == "text":
            part = {"text": ANSWER}
        else:
            part = {"functionCall": {"name": tool, "args": conversation.arguments(kind, tool)}}
        response = {"candidates": [{"content": {"role": "model", "parts": [part]}, "finishReason": "STOP",
                                    "index": 0}],
                    "usageMetadata": {"promptTokenCount": 10, "candidatesTokenCount": 5, "totalTokenCount": 15},
                    "modelVersion": "fake-model"}
        if not stream:
            return self.send_json(response)
        self.start_events()
        self.event(response)


def main():
    global LOG
    port_file, LOG, lifetime = sys.argv[1], sys.argv[2], float(sys.argv[3])
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    stopper = threading.Timer(lifetime, server.shutdown)
    stopper.daemon = True
    stopper.start()
    with open(port_file + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    import os
    os.rename(port_file + ".tmp", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
