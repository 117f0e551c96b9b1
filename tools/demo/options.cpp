#include "options.hpp"

#include <boost/asio/ip/address.hpp>
#include <fmt/format.h>

#include <charconv>
#include <string_view>

namespace demo {

namespace {

constexpr SettingDefault defaults[] = {
    {"POD_EVICTION_INTERVAL", "5", "a pass every 5 s instead of 30"},
    {"POD_RESPAWN_TIMEOUT", "20", "the simulated owners replace a pod within 3 s"},
    {"CPU_OVERLOAD_THRESHOLD", "70", "so that the piled-up nodes count as overloaded"},
    {"CPU_UNDERLOAD_THRESHOLD", "40", "so that the quiet nodes count as underloaded"},
    {"CLUSTER_NAME", "demo", "the name the page shows"},
};

std::expected<long, std::string> wholeNumber(std::string_view option, std::string_view text, long low, long high) {
  long v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) {
    return std::unexpected(fmt::format("{} takes a whole number from {} to {}, not '{}'", option, low, high, text));
  }
  return v;
}

}  // namespace

std::span<const SettingDefault> settingDefaults() { return defaults; }

std::expected<DemoCommand, std::string> parseDemoArgs(std::span<const char* const> args, DemoOptions options) {
  DemoCommand command;
  bool podsGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      command.help = true;
      continue;
    }
    std::string_view name = arg;
    std::optional<std::string_view> inlineValue;
    if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    if (name != "--web" && name != "--port" && name != "--nodes" && name != "--pods-per-node" && name != "--drift" &&
        name != "--listen") {
      return std::unexpected(fmt::format("unknown option '{}'", arg));
    }
    std::string_view value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return std::unexpected(fmt::format("{} needs a value", name));
    }
    std::expected<long, std::string> n;
    if (name == "--web") {
      if (value.empty()) return std::unexpected("--web needs a folder");
      options.webRoot = value;
      continue;
    }
    if (name == "--listen") {
      boost::system::error_code ec;
      boost::asio::ip::make_address(std::string(value), ec);
      if (ec) return std::unexpected(fmt::format("--listen needs an IP address such as 127.0.0.1, not '{}'", value));
      options.listen = value;
      continue;
    }
    if (name == "--port") {
      // Port 0 would pick a free port the demo could not name in its URL.
      if (!(n = wholeNumber(name, value, 1, 65535))) return std::unexpected(n.error());
      options.port = static_cast<unsigned short>(*n);
    } else if (name == "--nodes") {
      if (!(n = wholeNumber(name, value, 1, 100000))) return std::unexpected(n.error());
      options.nodes = static_cast<int>(*n);
    } else if (name == "--pods-per-node") {
      if (!(n = wholeNumber(name, value, 1, 1000))) return std::unexpected(n.error());
      options.podsPerNode = static_cast<int>(*n);
      podsGiven = true;
    } else {
      if (!(n = wholeNumber(name, value, 0, 3600))) return std::unexpected(n.error());
      options.drift = std::chrono::seconds(*n);
    }
  }
  if (podsGiven && options.nodes == 0) return std::unexpected("--pods-per-node needs --nodes");
  command.options = options;
  return command;
}

std::string demoUsage(const DemoOptions& d) {
  std::string out = fmt::format(
      "usage: evenkeel-demo [options]\n"
      "Runs the service against a simulated cluster on loopback and serves its page.\n"
      "\n"
      "options:\n"
      "  --web DIR            the page's files (default: {})\n"
      "  --port N             the page's port, on all interfaces (default: {})\n"
      "  --listen ADDRESS     the page on this address only, e.g. 127.0.0.1 (this machine alone)\n"
      "  --nodes N            a generated cluster of N nodes, every third one overloaded\n"
      "                       (default: six workers with most pods on two of them)\n"
      "  --pods-per-node K    pods on each generated node (default: {}; needs --nodes)\n"
      "  --drift SECONDS      how often each pod's CPU use wanders; 0 never\n"
      "                       (default: 4 for the six workers, 0 with --nodes)\n"
      "  -h, --help           this text\n"
      "\n"
      "settings the demo gives the service unless the environment has them (any setting of\n"
      "the service can be given in the environment, e.g. POD_EVICTION_INTERVAL=10):\n",
      d.webRoot, d.port, d.podsPerNode);
  for (const auto& s : defaults) out += fmt::format("  {:<28} {}\n", fmt::format("{}={}", s.name, s.value), s.why);
  return out;
}

}  // namespace demo
