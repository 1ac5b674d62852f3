#include "tui/journal/wiring/config_path.h"

namespace vesk_tui_journal {

using vesk_tui_core::fail;
using vesk_tui_core::Result;

namespace {

Result<std::string> home(const Environment& env) {
  if (auto home = env.home()) return *home;
  return fail("HOME is not set to an absolute path; give the file with --config");
}

}  // namespace

Result<std::string> default_config_path(const AgentWiring& agent, const Environment& env) {
  const std::string path(agent.config_path);
  switch (agent.base) {
    case ConfigBase::Home: {
      auto base = home(env);
      if (!base) return base;
      return *base + "/" + path;
    }
    case ConfigBase::CurrentDirectory: {
      auto here = env.current_folder();
      if (!here) return fail("cannot tell the current folder: " + here.error().chain());
      return *here == "/" ? "/" + path : *here + "/" + path;
    }
    case ConfigBase::ConfigHome: {
      const auto xdg = env.variable("XDG_CONFIG_HOME");
      if (xdg && !xdg->empty() && xdg->front() == '/') return *xdg + "/" + path;
      auto base = home(env);
      if (!base) return base;
      return *base + "/.config/" + path;
    }
  }
  return fail("no configuration file");
}

}  // namespace vesk_tui_journal
