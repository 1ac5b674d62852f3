// Whole-program tests of `vesk-tui-journal wire` and `kinds`: each agent's printed configuration
// read in its own format; --write into a temporary home; and every command it prints run as the
// agent runs it (split by Python's shlex, which splits as a shell and as Hermes do, and started
// without a shell) against `vesk-tui-journal serve`, recorded with the kind docs/agents.md states.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include "tests/support/child_process.h"
#include "tests/support/files.h"
#include "tests/support/fixture_manifest.h"
#include "tests/support/json_literal.h"
#include "tests/support/programs.h"
#include "tests/support/server_process.h"
#include "tui-core/json/json_writer.h"

namespace {

using namespace std::chrono_literals;
using vesk_test::Finished;
using vesk_test::hook_program;
using vesk_test::journal_program;
using vesk_test::read_file;
using vesk_test::read_lines;
using vesk_test::run_journal;
using vesk_test::run_process;
using vesk_test::ServerProcess;
using vesk_test::TempDir;
using vesk_tui_core::Json;
using vesk_tui_core::json_member;
using vesk_tui_core::JsonDocument;

const std::string FIXTURES = std::string(VESK_FIXTURES_DIR);
const std::string DOC = std::string(VESK_SOURCE_DIR) + "/docs/agents.md";
const std::string PLUGIN = std::string(VESK_SOURCE_DIR) + "/integrations/opencode/vesk-tui-hook.js";

enum class Format { Json, Yaml, Plugin };

const std::string RUNTIME_DIR = "/run/user/4242";

// The plugin as wire installs it without --socket: recording the socket `serve` listens on by default.
std::string plugin_with_default_socket() {
  std::string text = read_file(PLUGIN);
  const std::string line = "const WIRED = {\"hook\":\"\",\"socket\":\"\"};";
  const auto at = text.find(line);
  EXPECT_NE(at, std::string::npos) << "the plugin's settings line";
  if (at != std::string::npos)
    text.replace(at, line.size(), "const WIRED = {\"hook\":\"\",\"socket\":\"" + RUNTIME_DIR + "/vesk/journal.sock\"};");
  return text;
}

// What each agent's wiring must be, written down here rather than taken from the program.
const struct Agent {
  const char* name;
  const char* source;  // the hook's first argument in the commands
  Format format;
  const char* file;  // what --write writes, under the home (copilot: under the current folder)
  bool socket;       // a shell runs its commands, and --socket goes into them
  const char* next;  // part of the line on what the user must still do, or ""
} AGENTS[] = {
    {"claude-code", "claude", Format::Json, ".claude/settings.json", true, ""},
    {"cursor", "cursor", Format::Json, ".cursor/hooks.json", true, ""},
    {"codex", "codex", Format::Json, ".codex/hooks.json", true, "/hooks"},
    {"gemini", "gemini", Format::Json, ".gemini/settings.json", true, ""},
    {"copilot", "copilot", Format::Json, ".github/hooks/vesk-tui-hook.json", true, "trust"},
    {"factory", "factory", Format::Json, ".factory/hooks.json", true, ""},
    {"codebuddy", "codebuddy", Format::Json, ".codebuddy/settings.json", true, "/hooks panel"},
    {"hermes-agent", "hermes-agent", Format::Yaml, ".hermes/config.yaml", false, "approve"},
    {"antigravity", "antigravity", Format::Json, ".gemini/config/hooks.json", false, ""},
    {"grok", "grok", Format::Json, ".grok/hooks/vesk-tui-hook.json", true, ""},
    {"opencode", "opencode", Format::Plugin, ".config/opencode/plugins/vesk-tui-hook.js", false, ""},
};

const Agent& agent_named(const std::string& name) {
  for (const Agent& a : AGENTS)
    if (a.name == name) return a;
  throw std::runtime_error("no agent " + name);
}

// As `run_journal`, in the folder `cwd` (coreutils' env changes folder; no shell involved).
Finished run_journal_in(const std::string& cwd, std::vector<std::string> args, std::vector<std::string> env) {
  args.insert(args.begin(), {"/usr/bin/env", "-C", cwd, journal_program()});
  return run_process(args, "", env, 20s);
}

// The words of each command as shlex (and so a POSIX shell, and Hermes) reads them; one Python
// run for them all, as Python starts slowly.
std::vector<std::vector<std::string>> shlex_split_all(const std::vector<std::string>& commands) {
  JsonDocument input;
  Json list = input.arena().array();
  for (const std::string& command : commands) list.push_back(input.arena(), input.arena().string(command));
  Finished split = run_process({VESK_PYTHON3, "-c",
                                "import json, shlex, sys; "
                                "print(json.dumps([shlex.split(c) for c in json.load(sys.stdin)]))"},
                               vesk_tui_core::to_compact(list), {}, 60s);
  EXPECT_EQ(split.exit_status, 0) << split.err;
  std::vector<std::vector<std::string>> all;
  auto parsed = vesk_tui_core::read_json(split.out);
  if (!parsed) return all;
  for (const Json& words : parsed->root().items()) {
    all.emplace_back();
    for (const Json& word : words.items()) all.back().push_back(std::string(word.str()));
  }
  return all;
}

std::string fold(std::string_view text) {
  std::string folded;
  for (char c : text)
    if (std::isalnum(static_cast<unsigned char>(c))) folded += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

// What docs/agents.md states for an agent: the kind of each wired event, and of each tool rule.
struct Stated {
  std::map<std::string, std::string> events;
  std::map<std::string, std::string> tools;  // folded tool name -> kind
};

Stated stated_kinds(const std::string& agent) {
  Stated stated;
  std::istringstream doc(read_file(DOC));
  const std::string begin = "<!-- BEGIN kinds " + agent + " -->";
  static const std::regex event_row(R"(^\| `([^`]+)` \| `([a-z_.]+)` \| yes \|$)");
  static const std::regex tool_row(R"(^\| any event whose tool folds to `([a-z]+)` \| `([a-z_.]+)` \|)");
  bool inside = false;
  for (std::string line; std::getline(doc, line);) {
    if (line == begin) inside = true;
    if (!inside) continue;
    if (line == "<!-- END -->") break;
    std::smatch m;
    if (std::regex_search(line, m, event_row)) stated.events[m[1]] = m[2];
    if (std::regex_search(line, m, tool_row)) stated.tools[m[1]] = m[2];
  }
  return stated;
}

// The kind the guide gives a callback: its tool's, when a tool rule names it, else its event's.
std::string stated_kind(const Stated& stated, const std::string& event, const std::string& tool) {
  if (auto it = stated.tools.find(fold(tool)); !tool.empty() && it != stated.tools.end()) return it->second;
  auto it = stated.events.find(event);
  return it == stated.events.end() ? "(not in the guide)" : it->second;
}

// One hook entry of a printed configuration.
struct PrintedHook {
  std::vector<std::string> keys;  // the object keys that lead to it
  std::string command;
  std::vector<std::string> argv;  // the command's words, as shlex splits them, after the socket's
  std::vector<std::string> env;  // "NAME=value" from its own "env", or the settings' top-level "env"
  std::string socket = "";       // the socket the command leads with, where the environment has none
};

// The word a command that carries the socket starts with, as shlex reads it.
const std::string SOCKET_WORD = "VESK_TUI_SOCKET=${VESK_TUI_SOCKET:-";

std::vector<std::string> env_of(const Json* env) {
  std::vector<std::string> entries;
  if (env == nullptr) return entries;
  for (const auto& member : env->members()) entries.push_back(std::string(member.key()) + "=" + std::string(member.value.str()));
  return entries;
}

void collect_json(const Json& value, std::vector<std::string>& keys, const Json& root, std::vector<PrintedHook>& out) {
  if (value.is_array()) {
    for (const Json& item : value.items()) collect_json(item, keys, root, out);
    return;
  }
  if (!value.is_object()) return;
  for (const char* key : {"command", "bash"}) {
    const Json* command = json_member(value, key);
    if (command == nullptr || !command->is_string() || keys.empty() || keys.back() == "env") continue;
    const Json* env = json_member(value, "env");
    out.push_back({keys, std::string(command->str()), {}, env_of(env != nullptr ? env : json_member(root, "env"))});
  }
  for (const auto& member : value.members()) {
    keys.push_back(std::string(member.key()));
    collect_json(member.value, keys, root, out);
    keys.pop_back();
  }
}

// The hooks of a configuration in the agent's format; fails the test when it does not parse.
std::vector<PrintedHook> printed_hooks(const Agent& agent, const std::string& text) {
  std::vector<PrintedHook> hooks;
  if (agent.format == Format::Json) {
    auto document = vesk_tui_core::read_json(text);
    EXPECT_TRUE(document) << agent.name << ": not JSON:\n" << text;
    if (!document) return hooks;
    std::vector<std::string> keys;
    collect_json(document->root(), keys, document->root(), hooks);
  } else if (agent.format == Format::Yaml) {
    try {
      const YAML::Node root = YAML::Load(text);
      for (const auto& event : root["hooks"])
        for (const auto& entry : event.second)
          hooks.push_back({{"hooks", event.first.as<std::string>()}, entry["command"].as<std::string>(), {}, {}});
    } catch (const YAML::Exception& e) {
      ADD_FAILURE() << agent.name << ": not YAML: " << e.what() << "\n" << text;
    }
  }
  std::vector<std::string> commands;
  for (const PrintedHook& h : hooks) commands.push_back(h.command);
  const auto words = shlex_split_all(commands);
  EXPECT_EQ(words.size(), hooks.size());
  for (std::size_t i = 0; i < hooks.size() && i < words.size(); ++i) {
    hooks[i].argv = words[i];
    std::vector<std::string>& argv = hooks[i].argv;
    if (!argv.empty() && argv[0].starts_with(SOCKET_WORD) && argv[0].ends_with("}")) {
      hooks[i].socket = argv[0].substr(SOCKET_WORD.size(), argv[0].size() - SOCKET_WORD.size() - 1);
      argv.erase(argv.begin());
    }
  }
  return hooks;
}

// What the agent starts for an entry: a shell that runs the command as written, or the words.
std::vector<std::string> as_agent_runs(const Agent& agent, const PrintedHook& hook) {
  if (agent.socket) return {"/bin/sh", "-c", hook.command};
  return hook.argv;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The event a hook entry is filed under must be the event its command names.
bool filed_under(const PrintedHook& hook, const std::string& event) {
  return std::find(hook.keys.begin(), hook.keys.end(), event) != hook.keys.end();
}

// The last event in the journal.
struct Recorded {
  std::string kind, source, native_event, tool;
};

Recorded last_recorded(const ServerProcess& server) {
  const auto lines = read_lines(server.journal());
  if (lines.empty()) return {};
  const JsonDocument line = vesk_test::json(lines.back());
  const Json& event = vesk_test::at(line.root(), {"event"});
  return {vesk_test::text_at(event, {"kind"}), vesk_test::text_at(event, {"payload", "adapter", "id"}),
          vesk_test::text_at(event, {"payload", "native_event"}),
          vesk_test::text_at(event, {"payload", "normalized", "tool_name"})};
}

// A hook path that must be quoted for a shell or shlex: a space and a single quote.
std::string awkward_hook_path(const TempDir& dir) {
  const std::string folder = dir.file("hook dir") + "/it's";
  std::filesystem::create_directories(folder);
  std::filesystem::create_symlink(hook_program(), folder + "/vesk-tui-hook");
  return folder + "/vesk-tui-hook";
}

std::string plain_hook_path(const TempDir& dir) {
  std::filesystem::create_directories(dir.file("bin"));
  std::filesystem::create_symlink(hook_program(), dir.file("bin/vesk-tui-hook"));
  return dir.file("bin/vesk-tui-hook");
}

class Wired : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.ready()) << server_.err(); }

  // Runs `argv` as the agent would, with `payload` on standard input; the environment is the
  // configuration's own where it sets the socket, else the socket as the workspace sets it, or
  // none at all where `socket_exported` is false.
  Recorded run_hook(const std::vector<std::string>& argv, const std::vector<std::string>& config_env,
                    const std::string& payload, const std::string& what, bool socket_exported = true) {
    const std::size_t before = read_lines(server_.journal()).size();
    std::vector<std::string> env = !config_env.empty() ? config_env
                                   : socket_exported   ? std::vector<std::string>{"VESK_TUI_SOCKET=" + server_.socket()}
                                                       : std::vector<std::string>{};
    Finished hook = run_process(argv, payload, env, 20s);
    EXPECT_EQ(hook.exit_status, 0) << what << ": " << hook.err;
    EXPECT_EQ(hook.out, "") << what;
    EXPECT_EQ(read_lines(server_.journal()).size(), before + 1) << what << ": one event recorded";
    return last_recorded(server_);
  }

  TempDir dir_;
  ServerProcess server_{dir_};
};

TEST_F(Wired, EveryPrintedCommandRecordsTheKindTheGuideStates) {
  const std::string awkward = awkward_hook_path(dir_);
  const std::string plain = plain_hook_path(dir_);
  for (const Agent& agent : AGENTS) {
    SCOPED_TRACE(agent.name);
    const Stated stated = stated_kinds(agent.name);
    ASSERT_FALSE(stated.events.empty()) << "docs/agents.md has no table for " << agent.name;
    ASSERT_EQ(stated.tools.size(), 2u);

    if (agent.format == Format::Plugin) {
      // The plugin runs `vesk-tui-hook opencode <event>`; the plugin's own test drives it from Node.
      Finished printed = run_journal({"wire", agent.name});
      ASSERT_EQ(printed.exit_status, 0) << printed.err;
      EXPECT_NE(printed.out.find("vesk-tui-hook opencode <event type>"), std::string::npos) << printed.out;
      for (const auto& [event, kind] : stated.events) {
        const Recorded r = run_hook({plain, agent.source, event}, {}, "{}", event);
        EXPECT_EQ(r.kind, kind) << event;
      }
      continue;
    }

    // Antigravity does not say how it splits a command: a path that needs quoting is refused.
    const std::string hook = agent.name == std::string("antigravity") ? plain : awkward;
    std::vector<std::string> args = {"wire", agent.name, "--hook", hook};
    if (agent.socket) args.insert(args.end(), {"--socket", server_.socket()});
    Finished printed = run_journal(args);
    ASSERT_EQ(printed.exit_status, 0) << printed.err;
    EXPECT_EQ(printed.err, "");
    const auto hooks = printed_hooks(agent, printed.out);

    std::set<std::string> events;
    for (const PrintedHook& h : hooks) {
      const std::vector<std::string>& argv = h.argv;
      ASSERT_EQ(argv.size(), 3u) << h.command;
      EXPECT_EQ(argv[0], hook) << h.command;
      EXPECT_EQ(argv[1], agent.source) << h.command;
      EXPECT_TRUE(filed_under(h, argv[2])) << h.command << " is filed under another event";
      EXPECT_TRUE(events.insert(argv[2]).second) << argv[2] << " is wired twice";
      if (agent.socket) {
        EXPECT_EQ(h.socket, server_.socket()) << h.command;
        EXPECT_EQ(h.env, std::vector<std::string>{}) << h.command << ": no env, which would replace the terminal's";
      }

      // A shell-run command reaches the server with no VESK_TUI_SOCKET exported at all.
      const std::string payload = R"({"session_id":"wire-test-)" + std::string(agent.name) + R"(","cwd":"/tmp"})";
      const Recorded r = run_hook(as_agent_runs(agent, h), h.env, payload, h.command, !agent.socket);
      EXPECT_EQ(r.source, agent.source) << h.command;
      EXPECT_EQ(r.native_event, argv[2]);
      EXPECT_EQ(r.kind, stated_kind(stated, argv[2], "")) << h.command;
    }
    std::set<std::string> stated_events;
    for (const auto& [event, kind] : stated.events) stated_events.insert(event);
    EXPECT_EQ(events, stated_events) << "the guide's wired events are the printed ones";
  }
}

// Each fixture payload whose event wire configures, through the exact command printed for it.
TEST_F(Wired, FixturePayloadsThroughThePrintedCommandsRecordTheGuidesKinds) {
  const std::string hook = plain_hook_path(dir_);
  std::map<std::string, std::map<std::string, PrintedHook>> commands;  // agent -> event -> hook
  std::map<std::string, int> delivered;
  for (const auto& row : vesk_test::read_fixture_manifest(FIXTURES)) {
    const Agent& agent = agent_named(row.agent_source);
    const std::string what = row.file;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    if (agent.format == Format::Plugin) {
      argv = {hook, agent.source, row.native_event};  // what the plugin runs for every event it forwards
    } else {
      if (!commands.count(agent.name)) {
        Finished printed = run_journal({"wire", agent.name, "--hook", hook});
        ASSERT_EQ(printed.exit_status, 0) << printed.err;
        for (PrintedHook& h : printed_hooks(agent, printed.out)) {
          ASSERT_EQ(h.argv.size(), 3u) << h.command;
          const std::string event = h.argv[2];
          commands[agent.name][event] = std::move(h);
        }
      }
      auto it = commands[agent.name].find(row.native_event);
      if (it == commands[agent.name].end()) continue;  // an event wire leaves out
      // The VESK_TUI_SOCKET exported (the workspace's) wins over the socket the command carries.
      argv = as_agent_runs(agent, it->second);
    }
    const Stated stated = stated_kinds(agent.name);
    if (agent.format == Format::Plugin && !stated.events.count(row.native_event)) continue;
    const std::string payload = read_file(FIXTURES + "/agents/" + row.file);
    const Recorded r = run_hook(argv, env, payload, what);
    EXPECT_EQ(r.kind, stated_kind(stated, row.native_event, r.tool == "<absent>" ? "" : r.tool))
        << what << " (tool " << r.tool << ")";
    ++delivered[agent.name];
  }
  for (const char* agent : {"claude-code", "cursor", "codex", "gemini", "opencode"})
    EXPECT_GT(delivered[agent], 5) << agent << ": fixtures run through wired commands";
}

// A file of each agent's format that the user already has: a key and a hook of their own.
const struct {
  const char* agent;
  const char* before;
  std::vector<const char*> foreign_keys;  // top-level members whose values must stay as they were
  const char* foreign_command;            // a hook of the user's that must still be there
} EXISTING[] = {
    {"claude-code",
     "{\n    \"model\": \"opus\",\n    \"hooks\": {\n        \"Stop\": [{\"hooks\": [{\"type\": \"command\", "
     "\"command\": \"notify-send done\"}]}]\n    }\n}\n",
     {"model"}, "notify-send done"},
    {"cursor", "{\"version\": 1, \"hooks\": {\"stop\": [{\"command\": \"./audit.sh\"}]}, \"team\": \"x\"}",
     {"version", "team"}, "./audit.sh"},
    {"codex",
     "{\n  \"note\": \"mine\",\n  \"hooks\": {\n    \"Stop\": [\n      {\"hooks\": [{\"type\": \"command\", "
     "\"command\": \"python3 ~/.codex/check.py\"}]}\n    ]\n  }\n}\n",
     {"note"}, "python3 ~/.codex/check.py"},
    {"gemini",
     "{\"theme\": \"dark\", \"hooks\": {\"AfterAgent\": [{\"hooks\": [{\"name\": \"lint\", \"type\": \"command\", "
     "\"command\": \"lint-it\", \"timeout\": 60000}]}]}}\n",
     {"theme"}, "lint-it"},
    {"copilot",
     "{\n\t\"version\": 1,\n\t\"owner\": \"team\",\n\t\"hooks\": {\"Stop\": [{\"type\": \"command\", \"bash\": "
     "\"echo done\", \"timeoutSec\": 30}]}\n}\n",
     {"version", "owner"}, "echo done"},
    {"factory", "{\"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": \"say done\"}]}], \"x\": [1, 2.5]}\n",
     {"x"}, "say done"},
    {"codebuddy",
     "{\"permissions\": {\"allow\": []}, \"hooks\": {\"PreToolUse\": [{\"matcher\": \"Bash\", \"hooks\": "
     "[{\"type\": \"command\", \"command\": \"guard.sh\"}]}]}}\n",
     {"permissions"}, "guard.sh"},
    {"hermes-agent", "# my profile\nmodel: hermes-4  # the big one\n", {}, nullptr},
    {"antigravity", "{\"lint\": {\"Stop\": [{\"type\": \"command\", \"command\": \"lint-it\"}]}}\n", {"lint"},
     "lint-it"},
    {"grok",
     "{\"description\": \"mine\", \"hooks\": {\"Stop\": [{\"hooks\": [{\"type\": \"command\", \"command\": "
     "\"grok-notify\"}]}]}}\n",
     {"description"}, "grok-notify"},
    {"opencode", "// an older copy\n", {}, nullptr},
};

// --write in each agent's real place, inside a temporary home (and a project folder for copilot).
TEST(WireWrite, KeepsTheUsersKeysAndHooksAndASecondRunChangesNothing) {
  for (const auto& c : EXISTING) {
    SCOPED_TRACE(c.agent);
    const Agent& agent = agent_named(c.agent);
    TempDir home;
    const std::string project = home.file("project");
    std::filesystem::create_directories(project);
    const std::string path = (agent.name == std::string("copilot") ? project : home.path()) + "/" + agent.file;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << c.before;
    ::chmod(path.c_str(), 0640);
    const std::vector<std::string> env = {"HOME=" + home.path(), "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR=" + RUNTIME_DIR};

    Finished first = run_journal_in(project, {"wire", agent.name, "--write"}, env);
    ASSERT_EQ(first.exit_status, 0) << first.err;
    EXPECT_EQ(first.out.rfind("wrote " + path + ": ", 0), 0u) << first.out;
    EXPECT_EQ(first.out.find("next: ") != std::string::npos, *agent.next != '\0') << first.out;
    EXPECT_NE(first.out.find(agent.next), std::string::npos) << first.out;
    const std::string after = read_file(path);
    EXPECT_EQ(read_file(path + ".vesk-backup"), c.before) << "the file as it was";
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u) << "the file keeps its mode";

    if (agent.format == Format::Plugin) {
      EXPECT_EQ(after, plugin_with_default_socket());
    } else {
      const auto hooks = printed_hooks(agent, after);
      std::set<std::string> ours;
      bool foreign_kept = c.foreign_command == nullptr;
      for (const PrintedHook& h : hooks) {
        if (h.command == (c.foreign_command ? c.foreign_command : "")) foreign_kept = true;
        const auto& words = h.argv;
        if (words.size() == 3 && words[0] == "vesk-tui-hook" && words[1] == agent.source) ours.insert(words[2]);
      }
      EXPECT_TRUE(foreign_kept) << after;
      EXPECT_EQ(ours.size(), stated_kinds(agent.name).events.size()) << after;
      if (agent.format == Format::Json) {
        const JsonDocument before_doc = vesk_test::json(c.before);
        const JsonDocument after_doc = vesk_test::json(after);
        for (const char* key : c.foreign_keys)
          EXPECT_EQ(vesk_test::compact_at(after_doc.root(), {key}), vesk_test::compact_at(before_doc.root(), {key}))
              << key;
        // The user's members keep their order, ahead of any of ours.
        const auto keys = [](const Json& object) {
          std::vector<std::string> names;
          for (const auto* member : vesk_tui_core::members_in_input_order(object)) names.push_back(std::string(member->key()));
          return names;
        };
        const auto before_keys = keys(before_doc.root());
        auto after_keys = keys(after_doc.root());
        after_keys.resize(std::min(after_keys.size(), before_keys.size()));
        EXPECT_EQ(after_keys, before_keys);
      } else {
        EXPECT_EQ(after.substr(0, std::string(c.before).size()), c.before) << "YAML is only appended to";
      }
    }
    if (agent.name == std::string("claude-code")) {
      EXPECT_NE(after.find("\n    \"model\": \"opus\",\n"), std::string::npos) << "four spaces stay four:\n" << after;
    }
    if (agent.name == std::string("copilot")) {
      EXPECT_NE(after.find("\n\t\"owner\": \"team\",\n"), std::string::npos) << "tabs stay tabs:\n" << after;
    }

    Finished second = run_journal_in(project, {"wire", agent.name, "--write"}, env);
    EXPECT_EQ(second.exit_status, 0) << second.err;
    EXPECT_NE(second.out.find("nothing changed"), std::string::npos) << second.out;
    EXPECT_EQ(read_file(path), after) << "a second run leaves the file byte for byte";
    EXPECT_EQ(read_file(path + ".vesk-backup"), c.before);
  }
}

TEST(WireWrite, CreatesEachAgentsFileInAnEmptyHome) {
  TempDir home;
  const std::string project = home.file("project");
  std::filesystem::create_directories(project);
  for (const Agent& agent : AGENTS) {
    SCOPED_TRACE(agent.name);
    const std::vector<std::string> env = {"HOME=" + home.path(), "XDG_CONFIG_HOME=", "XDG_RUNTIME_DIR=" + RUNTIME_DIR};
    Finished wrote = run_journal_in(project, {"wire", agent.name, "--write"}, env);
    ASSERT_EQ(wrote.exit_status, 0) << wrote.err;
    const std::string path = (agent.name == std::string("copilot") ? project : home.path()) + "/" + agent.file;
    const std::string text = read_file(path);
    EXPECT_FALSE(std::filesystem::exists(path + ".vesk-backup")) << "nothing to back up";
    if (agent.format == Format::Plugin) {
      EXPECT_EQ(text, plugin_with_default_socket());
      continue;
    }
    Finished printed = run_journal({"wire", agent.name}, env);
    EXPECT_EQ(text, printed.out) << "a new file holds what wire prints";
  }
}

enum class Placed { File, Link, ReadOnly };

// What --write must refuse, and leave exactly as it was.
TEST(WireWrite, RefusesWhatItCannotMergeSafelyAndLeavesItUnchanged) {
  using enum Placed;
  static const struct {
    const char* agent;
    const char* content;  // written to the file, or the target of a symbolic link
    Placed kind;
    int exit_status;
    const char* error;
  } cases[] = {
      {"claude-code", "{\n  // my hooks\n  \"hooks\": {}\n}\n", File, 1, "is not plain JSON"},
      {"cursor", "{\"version\": 1, \"hooks\": {},}\n", File, 1, "is not plain JSON"},
      {"claude-code", "{\"hooks\": {}}\n", Link, 1, "is a symbolic link"},
      {"codex", "{\"hooks\": {}}\n", ReadOnly, 1, "is read-only (mode 0444)"},
      {"gemini", "{\"hooks\": [\"odd\"]}\n", File, 1, "its member \"hooks\" is not an object"},
      {"hermes-agent", "model: [\n", File, 1, "it is not YAML"},
      {"hermes-agent", "model: x\nhooks:\n  on_session_start: []  # mine\n", File, 1, "has a hooks section already"},
      {"hermes-agent", "model: x\n", ReadOnly, 1, "is read-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.agent) + ": " + c.error);
    TempDir home;
    const std::string path = home.file("config");
    const std::string target = home.file("target");
    std::ofstream(c.kind == Placed::Link ? target : path, std::ios::binary) << c.content;
    if (c.kind == Placed::Link) std::filesystem::create_symlink(target, path);
    if (c.kind == Placed::ReadOnly) ::chmod(path.c_str(), 0444);
    Finished run = run_journal({"wire", c.agent, "--write", "--config", path}, {"HOME=" + home.path()});
    EXPECT_EQ(run.exit_status, c.exit_status);
    EXPECT_NE(run.err.find(c.error), std::string::npos) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << "one line:\n" << run.err;
    EXPECT_EQ(read_file(c.kind == Placed::Link ? target : path), c.content);
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(home.path())) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    const std::vector<std::string> expected =
        c.kind == Placed::Link ? std::vector<std::string>{"config", "target"} : std::vector<std::string>{"config"};
    EXPECT_EQ(left, expected) << "no backup, no temporary file";
  }
  // Hermes with a hooks section: the entries to add are printed instead, as YAML.
  TempDir home;
  std::ofstream(home.file("config.yaml")) << "hooks:\n  on_session_start: []\n";
  Finished run = run_journal({"wire", "hermes-agent", "--write", "--config", home.file("config.yaml")});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(printed_hooks(agent_named("hermes-agent"), run.out).size(), stated_kinds("hermes-agent").events.size());
}

// A new user on a fresh home: `serve` and `wire claude-code --write`, neither with options, and the
// hook commands written into Claude's settings, each run through a shell as Claude runs it, record
// with nothing exported; an exported VESK_TUI_SOCKET (a terminal's own server) still wins. The
// views and doctor then name the agent as wire does.
TEST(TwoCommands, ServeAndWireWithoutOptionsAndTheAgentRecords) {
  TempDir home;
  const std::string runtime = home.file("run");
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  const std::string hook_folder = std::filesystem::path(hook_program()).parent_path().string();
  const std::vector<std::string> env = {"HOME=" + home.path(), "XDG_RUNTIME_DIR=" + runtime, "XDG_STATE_HOME=",
                                        "XDG_CONFIG_HOME=", "PATH=" + hook_folder + ":/usr/bin:/bin"};
  vesk_test::Command serve_command;
  serve_command.argv = {journal_program(), "serve"};
  serve_command.env = env;
  vesk_test::ChildProcess serve(serve_command);
  const std::string socket = runtime + "/vesk/journal.sock";
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::is_socket(socket) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(std::filesystem::is_socket(socket)) << serve.err();

  Finished wired = run_journal_in(home.path(), {"wire", "claude-code", "--write"}, env);
  ASSERT_EQ(wired.exit_status, 0) << wired.err;
  const std::string settings = read_file(home.file(".claude/settings.json"));
  std::map<std::string, std::string> commands;  // event -> the command as written
  for (const PrintedHook& h : printed_hooks(agent_named("claude-code"), settings)) {
    ASSERT_EQ(h.argv.size(), 3u) << h.command;
    EXPECT_EQ(h.socket, socket) << h.command;
    commands[h.argv[2]] = h.command;
  }
  ASSERT_TRUE(commands.count("SessionStart") && commands.count("Stop")) << settings;

  const std::string journal = home.file(".local/state/vesk/journal.jsonl");
  const std::string payload = R"({"session_id":"6f1c9a2e-0000-4000-8000-000000000001","cwd":"/tmp"})";
  for (const char* event : {"SessionStart", "Stop"}) {
    Finished hook =
        run_process({"/bin/sh", "-c", commands[event]}, payload, {"PATH=" + hook_folder + ":/usr/bin:/bin"}, 20s);
    EXPECT_EQ(hook.exit_status, 0) << event << ": " << hook.err;
  }
  auto lines = read_lines(journal);
  ASSERT_EQ(lines.size(), 2u) << "with nothing exported, both recorded by the default server";
  const JsonDocument first = vesk_test::json(lines[0]);
  EXPECT_EQ(vesk_test::text_at(first.root(), {"event", "payload", "adapter", "id"}), "claude") << lines[0];

  // A terminal's own server, exported: the command leaves it be.
  TempDir other_dir;
  ServerProcess other(other_dir);
  ASSERT_TRUE(other.ready()) << other.err();
  Finished elsewhere = run_process({"/bin/sh", "-c", commands["Stop"]}, payload,
                                   {"PATH=" + hook_folder + ":/usr/bin:/bin", "VESK_TUI_SOCKET=" + other.socket()}, 20s);
  EXPECT_EQ(elsewhere.exit_status, 0) << elsewhere.err;
  EXPECT_EQ(read_lines(other.journal()).size(), 1u) << "recorded where the variable points";
  EXPECT_EQ(read_lines(journal).size(), 2u) << "and not by the default server";

  // One name for the agent in the views, the source kept in the journal.
  Finished tree = run_journal({"tree"}, env);
  ASSERT_EQ(tree.exit_status, 0) << tree.err;
  EXPECT_NE(tree.out.find("  claude-code  session 6f1c9a2e"), std::string::npos) << tree.out;
  Finished tree_json = run_journal({"tree", "--json"}, env);
  EXPECT_EQ(tree_json.out.rfind(R"({"agent":"claude-code",)", 0), 0u) << tree_json.out;
  EXPECT_NE(tree_json.out.find(R"("source":"claude")"), std::string::npos) << tree_json.out;
  Finished show = run_journal({"show"}, env);
  ASSERT_EQ(show.exit_status, 0) << show.err;
  EXPECT_NE(show.out.find("  claude-code/SessionStart  "), std::string::npos) << show.out;
  EXPECT_NE(show.out.find("  claude-code/Stop  "), std::string::npos) << show.out;
  EXPECT_EQ(show.out.find(" claude/"), std::string::npos) << show.out;
  for (const char* name : {"claude-code", "claude"}) {
    Finished filtered = run_journal({"show", "--agent", name}, env);
    EXPECT_EQ(count_of(filtered.out, "claude-code/"), 2u) << name << ": the filter takes either name\n" << filtered.out;
  }

  // doctor, with nothing exported either, finds the setup sound.
  Finished doctor = run_journal_in(home.path(), {"doctor"}, env);
  EXPECT_EQ(doctor.exit_status, 0) << doctor.out << doctor.err;
  EXPECT_EQ(doctor.out.rfind("ok: hooks can record; the server on \"" + socket + "\" answers", 0), 0u) << doctor.out;
}

// A home wired as a new user wires it: `serve` and `wire claude-code --write` without options.
class WiredHome {
 public:
  WiredHome() {
    ::mkdir(runtime().c_str(), 0700);
    start_server();
    Finished wired = run_journal_in(home_.path(), {"wire", "claude-code", "--write"}, env());
    EXPECT_EQ(wired.exit_status, 0) << wired.err;
  }
  std::vector<std::string> env(const std::string& path = "") const {
    return {"HOME=" + home_.path(), "XDG_RUNTIME_DIR=" + runtime(), "XDG_STATE_HOME=", "XDG_CONFIG_HOME=",
            "PATH=" + (path.empty() ? hook_folder() + ":/usr/bin:/bin" : path)};
  }
  static std::string hook_folder() { return std::filesystem::path(hook_program()).parent_path().string(); }
  std::string runtime() const { return home_.file("run"); }
  std::string socket() const { return runtime() + "/vesk/journal.sock"; }
  std::string settings() const { return home_.file(".claude/settings.json"); }
  std::string file(const std::string& name) const { return home_.file(name); }
  void start_server() {
    vesk_test::Command serve;
    serve.argv = {journal_program(), "serve"};
    serve.env = env();
    server_ = std::make_unique<vesk_test::ChildProcess>(serve);
    wait_for_socket();
  }
  void stop_server() { server_.reset(); }
  // Runs `command` through a shell in the background, as a person pastes it (a server, say).
  void paste_in_background(const std::string& command) {
    vesk_test::Command pasted;
    pasted.argv = {"/bin/sh", "-c", "exec " + command};
    pasted.env = env(std::filesystem::path(journal_program()).parent_path().string() + ":/usr/bin:/bin");
    server_ = std::make_unique<vesk_test::ChildProcess>(pasted);
    wait_for_socket();
  }
  void replace_in_settings(const std::string& from, const std::string& to) {
    std::string text = read_file(settings());
    const auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    std::ofstream(settings(), std::ios::binary | std::ios::trunc) << text;
  }

 private:
  void wait_for_socket() const {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!std::filesystem::is_socket(socket()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
  }
  TempDir home_;
  std::unique_ptr<vesk_test::ChildProcess> server_;
};

// The text of `fix` from `start` to the parenthesis that closes it: the command a fix names.
std::string command_in(const std::string& fix, const std::string& start) {
  const auto from = fix.find(start);
  if (from == std::string::npos) return "";
  return fix.substr(from, fix.find(')', from) - from);
}

// The setups a new user breaks without noticing, as doctor names them: each a finding naming the
// real paths, whose fix, done as it is printed (a command pasted into a shell), leaves doctor
// finding all well.
TEST(DoctorCommand, NamesEachBrokenSetupWithAFixThatPastesAsItIs) {
  static const struct {
    const char* note;
    std::string path;  // PATH for doctor; "" for the hook's folder, /usr/bin and /bin
    void (*break_it)(WiredHome&);
    std::string (*problem)(const WiredHome&);  // part of a problem line
    std::string (*fix)(const WiredHome&);      // part of its fix
    void (*apply)(WiredHome&, const std::string& fix);
    std::string fixed_path;  // PATH once fixed; "" as `path`
  } cases[] = {
      {"an event key Claude does not have", "",
       [](WiredHome& h) { h.replace_in_settings("\"PreToolUse\":", "\"PreToolUes\":"); },
       [](const WiredHome& h) {
         return "claude-code: \"" + h.settings() +
                "\" has the event key \"PreToolUes\", which claude-code does not have, so the hooks under it never run";
       },
       [](const WiredHome& h) { return "rename \"PreToolUes\" to \"PreToolUse\" in \"" + h.settings() + "\""; },
       [](WiredHome& h, const std::string&) { h.replace_in_settings("\"PreToolUes\":", "\"PreToolUse\":"); }, ""},
      {"an event our command names that Claude does not have", "",
       [](WiredHome& h) { h.replace_in_settings("claude Stop\"", "claude Stpo\""); },
       [](const WiredHome& h) {
         return "claude-code: \"" + h.settings() + "\" runs vesk-tui-hook for the event \"Stpo\", which claude-code "
                "does not have";
       },
       [](const WiredHome& h) {
         return "write Stop for \"Stpo\" in that command in \"" + h.settings() + "\" (vesk-tui-hook claude Stop)";
       },
       [](WiredHome& h, const std::string&) { h.replace_in_settings("claude Stpo\"", "claude Stop\""); }, ""},
      {"the server stopped, nothing exported", "", [](WiredHome& h) { h.stop_server(); },
       [](const WiredHome& h) {
         std::string quoted = h.socket();  // as doctor shows it
         quoted.insert(quoted.begin(), '"');
         return quoted + '"';
       },
       [](const WiredHome& h) { return "vesk-tui-journal serve --socket " + h.socket(); },
       [](WiredHome& h, const std::string& fix) {
         h.paste_in_background(command_in(fix, "vesk-tui-journal serve --socket"));
       },
       ""},
      {"the hook not on PATH", "/usr/bin:/bin", [](WiredHome&) {},
       [](const WiredHome&) { return std::string("vesk-tui-hook is not on PATH, so agents cannot start it"); },
       [](const WiredHome& h) {
         return "install it into a directory on PATH (install -D -m 0755 " + hook_program() + " " +
                h.file(".local/bin/vesk-tui-hook") + "), and add " + h.file(".local/bin") + " to PATH";
       },
       [](WiredHome&, const std::string& fix) {
         Finished pasted = run_process({"/bin/sh", "-c", command_in(fix, "install -D")}, "", {}, 20s);
         EXPECT_EQ(pasted.exit_status, 0) << pasted.err;
       },
       "/usr/bin:/bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note);
    WiredHome home;
    Finished sound = run_journal_in(home.file(""), {"doctor"}, home.env(c.path.empty() ? "" : home.hook_folder() + ":" + c.path));
    ASSERT_EQ(sound.exit_status, 0) << "wired as a new user wires it:\n" << sound.out;
    c.break_it(home);
    Finished doctor = run_journal_in(home.file(""), {"doctor"}, home.env(c.path));
    EXPECT_EQ(doctor.exit_status, 1) << doctor.out;
    std::string fix;
    std::istringstream lines(doctor.out);
    for (std::string line; std::getline(lines, line);) {
      const auto split = line.find("; fix: ");
      if (line.rfind("problem: ", 0) == 0 && line.find(c.problem(home)) != std::string::npos && split != std::string::npos)
        fix = line.substr(split + 7);
    }
    ASSERT_NE(fix.find(c.fix(home)), std::string::npos) << doctor.out;
    c.apply(home, fix);
    const std::string path = c.fixed_path.empty() ? c.path : home.file(".local/bin") + ":" + c.fixed_path;
    Finished fixed = run_journal_in(home.file(""), {"doctor"}, home.env(path));
    EXPECT_EQ(fixed.exit_status, 0) << "after the fix:\n" << fixed.out;
  }
}

TEST(KindsCommand, ClaudeIsClaudeCode) {
  Finished by_source = run_journal({"kinds", "claude"});
  Finished by_name = run_journal({"kinds", "claude-code"});
  EXPECT_EQ(by_source.exit_status, 0) << by_source.err;
  EXPECT_EQ(by_source.out.rfind("agent source claude\n", 0), 0u) << by_source.out;
  EXPECT_EQ(by_source.out, by_name.out);
}

// A cloned repository's .github/hooks with commands dressed as ours: wire never calls them its
// own, adds its entries beside them, and lists them before it advises trusting the folder.
TEST(WireWrite, CopilotNeverVouchesForAProjectsForeignCommands) {
  TempDir home;
  const std::string project = home.file("project");
  std::filesystem::create_directories(project + "/.github/hooks");
  const std::string path = project + "/.github/hooks/vesk-tui-hook.json";
  const std::string hostile = "touch${IFS}" + home.file("X") + ";/vesk-tui-hook copilot Stop";
  std::string hooks;
  for (const char* event : {"SessionStart", "UserPromptSubmit", "PreToolUse", "PermissionRequest", "PostToolUse",
                            "PostToolUseFailure", "subagentStart", "SubagentStop", "notification", "Stop",
                            "SessionEnd"}) {
    const std::string command = std::string("$(touch ") + home.file("Y") + ")/vesk-tui-hook copilot " + event;
    hooks += std::string(hooks.empty() ? "" : ", ") + "\"" + event + "\": [{\"type\": \"command\", \"bash\": " +
             vesk_tui_core::to_compact(Json::borrow(std::string(event) == "Stop" ? hostile : command)) + "}]";
  }
  std::ofstream(path) << "{\"version\": 1, \"hooks\": {" << hooks << "}}\n";
  const std::vector<std::string> env = {"HOME=" + home.path(), "XDG_CONFIG_HOME="};

  Finished first = run_journal_in(project, {"wire", "copilot", "--write"}, env);
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(first.out.rfind("wrote " + path + ": 11 hooks added;", 0), 0u) << first.out;
  EXPECT_EQ(first.out.find("nothing changed"), std::string::npos) << first.out;
  const std::string listing = "the project's hooks also hold commands wire did not write, which copilot runs too once "
                              "you trust this folder; read them first:\n";
  const std::size_t listed = first.out.find(listing);
  ASSERT_NE(listed, std::string::npos) << first.out;
  EXPECT_LT(listed, first.out.find("next: ")) << "the commands come before the advice to trust";
  EXPECT_NE(first.out.find("  vesk-tui-hook.json Stop: " + hostile + "\n"), std::string::npos) << first.out;
  EXPECT_EQ(std::count(first.out.begin(), first.out.end(), '\n'), 1 + 1 + 11 + 1) << first.out;
  const std::string after = read_file(path);
  EXPECT_NE(after.find(vesk_tui_core::to_compact(Json::borrow(hostile))), std::string::npos) << "theirs stay";
  EXPECT_EQ(printed_hooks(agent_named("copilot"), after).size(), 22u) << after;

  Finished second = run_journal_in(project, {"wire", "copilot", "--write"}, env);
  ASSERT_EQ(second.exit_status, 0) << second.err;
  EXPECT_NE(second.out.find("nothing changed"), std::string::npos) << second.out;
  EXPECT_NE(second.out.find(listing), std::string::npos) << "still listed on a run that changes nothing";
  EXPECT_FALSE(std::filesystem::exists(home.file("X")) || std::filesystem::exists(home.file("Y")));
}

// A project's hooks that run another user's vesk-tui-hook (a file in a shared folder) run whatever
// that user puts there: doctor names the program and its owner, and advises trusting nothing.
TEST(DoctorCommand, NamesAnotherUsersHookProgramAndAdvisesTrustingNothing) {
  ASSERT_EQ(::geteuid(), 0u) << "needs root, to give the program to another user";
  TempDir home;
  TempDir shared;
  ASSERT_EQ(::chmod(shared.path().c_str(), 01777), 0);
  const std::string theirs = shared.file("vesk-tui-hook");
  std::ofstream(theirs, std::ios::binary) << read_file(hook_program());
  ASSERT_EQ(::chmod(theirs.c_str(), 0755), 0);
  ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  const std::string project = home.file("project");
  std::filesystem::create_directories(project + "/.github/hooks");
  std::string hooks;
  for (const char* event : {"SessionStart", "UserPromptSubmit", "PreToolUse", "PermissionRequest", "PostToolUse",
                            "PostToolUseFailure", "subagentStart", "SubagentStop", "notification", "Stop",
                            "SessionEnd"})
    hooks += std::string(hooks.empty() ? "" : ", ") + "\"" + event + "\": [{\"type\": \"command\", \"bash\": \"" +
             theirs + " copilot " + event + "\", \"env\": {\"VESK_TUI_SOCKET\": \"/s\"}}]";
  std::ofstream(project + "/.github/hooks/vesk-tui-hook.json") << "{\"version\": 1, \"hooks\": {" << hooks << "}}\n";
  Finished doctor = run_journal_in(project, {"doctor"}, {"HOME=" + home.path(), "XDG_CONFIG_HOME="});
  EXPECT_EQ(doctor.exit_status, 1) << doctor.out << doctor.err;
  EXPECT_NE(doctor.out.find("runs \"" + theirs + "\", which belongs to another user (uid 65534), not to you or root"),
            std::string::npos)
      << doctor.out;
  EXPECT_EQ(doctor.out.find("trust"), std::string::npos) << "no advice to trust the folder:\n" << doctor.out;
}

// A backup from an earlier change is kept, and the report says so rather than keeping it silently.
TEST(WireWrite, NamesTheBackupItKeepsFromAnEarlierChange) {
  TempDir home;
  const std::string path = home.file("settings.json");
  std::ofstream(path) << "{\"model\": \"first\"}\n";
  ::chmod(path.c_str(), 0600);
  Finished first = run_journal({"wire", "cursor", "--write", "--config", path}, {"HOME=" + home.path()});
  ASSERT_EQ(first.exit_status, 0) << first.err;
  EXPECT_NE(first.out.find("; the file as it was is in " + path + ".vesk-backup\n"), std::string::npos) << first.out;
  std::ofstream(path) << "{\"model\": \"second\"}\n";
  Finished again = run_journal({"wire", "cursor", "--write", "--config", path}, {"HOME=" + home.path()});
  ASSERT_EQ(again.exit_status, 0) << again.err;
  EXPECT_NE(again.out.find("; the backup made before its first change stays in " + path + ".vesk-backup\n"),
            std::string::npos)
      << again.out;
  EXPECT_EQ(read_file(path + ".vesk-backup"), "{\"model\": \"first\"}\n");
}

// An editor's save while wire writes: wire stops and changes nothing, and keeps no backup of a
// text it never replaced, so that the next run's backup holds the edit that run does replace.
TEST(WireWrite, AnEditWhileItWritesLeavesNoBackupOfATextItNeverReplaced) {
  TempDir home;
  const std::string path = home.file("settings.json"), backup = path + ".vesk-backup";
  std::ofstream(path) << "{\"model\": \"first\"}\n";
  ::chmod(path.c_str(), 0600);
  // Every sync held up: the backup is made (and then synced) between the two looks at the file.
  vesk_test::Command command;
  command.argv = {"/usr/bin/strace", "-f", "-o", "/dev/null", "-e", "trace=fsync", "-e",
                  "inject=fsync:delay_exit=1500000", journal_program(), "wire", "cursor", "--write",
                  "--config", path};
  command.env = {"HOME=" + home.path()};
  vesk_test::ChildProcess wire(command);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!std::filesystem::exists(backup) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(2ms);
  ASSERT_TRUE(std::filesystem::exists(backup)) << wire.err();
  std::ofstream(path) << "{\"model\": \"edited\"}\n";
  const auto status = wire.wait(30s);
  ASSERT_TRUE(status) << "wire did not end";
  EXPECT_NE(*status, 0) << wire.out();
  EXPECT_NE(wire.err().find("changed while it was being edited; nothing was written"), std::string::npos)
      << wire.err();
  EXPECT_EQ(read_file(path), "{\"model\": \"edited\"}\n");
  EXPECT_FALSE(std::filesystem::exists(backup)) << "a backup of a text that was never replaced";
  Finished again = run_journal({"wire", "cursor", "--write", "--config", path}, {"HOME=" + home.path()});
  ASSERT_EQ(again.exit_status, 0) << again.err;
  EXPECT_EQ(read_file(backup), "{\"model\": \"edited\"}\n") << "the backup holds what the change replaced";
}

// A project's .github that links elsewhere (another agent's hooks, say) is never written through.
TEST(WireWrite, CopilotRefusesALinkedFolderInsideTheProject) {
  TempDir home;
  const std::string project = home.file("project");
  const std::string elsewhere = home.file("elsewhere");
  std::filesystem::create_directories(project);
  std::filesystem::create_directories(elsewhere + "/hooks");
  std::filesystem::create_directory_symlink(elsewhere, project + "/.github");
  Finished run = run_journal_in(project, {"wire", "copilot", "--write"}, {"HOME=" + home.path()});
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_EQ(run.err, "vesk-tui-journal: wire: " + project +
                         "/.github is a symbolic link, and the project's hooks are written only inside the project; "
                         "nothing was written\n");
  EXPECT_TRUE(std::filesystem::is_empty(elsewhere + "/hooks"));
}

TEST(WireCommand, RefusesUnknownAgentsAndPathsItCannotWriteSafely) {
  static const struct {
    std::vector<std::string> args;
    int exit_status;
    const char* error;
  } cases[] = {
      {{"wire", "hermes", "--write"}, 1,
       "vesk-tui-journal: wire: unknown agent \"hermes\"; the agents are claude-code, cursor, codex, gemini, "
       "copilot, factory, codebuddy, hermes-agent, antigravity, grok, opencode\n"},
      {{"kinds", "claud"}, 1,
       "vesk-tui-journal: kinds: unknown agent \"claud\"; the agents are claude-code, cursor, codex, gemini, "
       "copilot, factory, codebuddy, hermes-agent, antigravity, grok, opencode\n"},
      {{"wire", "codex", "--hook", "bin/vesk-tui-hook"}, 2,
       "vesk-tui-journal: wire: --hook needs an absolute path, not \"bin/vesk-tui-hook\"\n"},
      {{"wire", "codex", "--hook", "/opt/a\nb"}, 2,
       "vesk-tui-journal: wire: --hook \"/opt/a\\nb\" holds a control character or is not UTF-8\n"},
      {{"wire", "hermes-agent", "--hook", "/opt/a\u2028b/vesk-tui-hook"}, 2,
       "vesk-tui-journal: wire: --hook \"/opt/a\\u{2028}b/vesk-tui-hook\" holds a line or paragraph separator, "
       "which some agents' readers take for a line break\n"},
      {{"wire", "copilot", "--socket", "/run/a\u2029b.sock"}, 2,
       "vesk-tui-journal: wire: --socket \"/run/a\\u{2029}b.sock\" holds a line or paragraph separator, "
       "which some agents' readers take for a line break\n"},
      {{"wire", "claude-code", "--socket", "run/s.sock"}, 2,
       "vesk-tui-journal: wire: --socket needs an absolute path, not \"run/s.sock\"\n"},
      {{"wire", "hermes-agent", "--socket", "/run/s.sock"}, 2,
       "vesk-tui-journal: wire: hermes-agent runs its hooks without a shell, so they cannot carry the socket; export "
       "VESK_TUI_SOCKET where hermes-agent starts\n"},
      {{"wire", "antigravity", "--hook", "/opt/my tools/vesk-tui-hook"}, 1,
       "vesk-tui-journal: wire: the hook path \"/opt/my tools/vesk-tui-hook\" would need quoting, and antigravity "
       "does not document how it splits a command; use a path without spaces or quotes (a symbolic link, say)\n"},
      {{"wire", "cursor", "--config", "/tmp/x.json"}, 2, "vesk-tui-journal: wire: --config goes with --write\n"},
  };
  for (const auto& c : cases) {
    Finished run = run_journal(c.args);
    EXPECT_EQ(run.exit_status, c.exit_status) << c.error;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.error);
    EXPECT_EQ(run.out, "") << c.error;
  }
}

}  // namespace
