// The demo's command line: options, their defaults and the usage text. Pure functions, no I/O.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace demo {

struct DemoOptions {
  std::string webRoot;
  unsigned short port = 8080;
  std::string listen;  // one address for the page; empty: every interface
  int nodes = 0;  // 0: the small hand-made cluster; otherwise a generated one of this many nodes
  int podsPerNode = 30;
  // How often each pod's CPU use wanders; zero is never. Unset: 4 s for the small cluster, never
  // for a generated one, whose loads then stay where the generator put them.
  std::optional<std::chrono::seconds> drift;
};

struct DemoCommand {
  DemoOptions options;
  bool help = false;
};

// The settings the demo gives the service unless the environment already has them.
struct SettingDefault {
  const char* name;
  const char* value;
  const char* why;
};
std::span<const SettingDefault> settingDefaults();

// `args` without the program name; options take "--opt value" or "--opt=value". An error names
// the option at fault and what was wrong.
std::expected<DemoCommand, std::string> parseDemoArgs(std::span<const char* const> args, DemoOptions defaults);
std::string demoUsage(const DemoOptions& defaults);

}  // namespace demo
