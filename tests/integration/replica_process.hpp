// The service as a process of its own (tests/replica/main.cpp): a fresh process, so that a test
// can kill it outright without the hazards of forking a process that runs threads.
#pragma once

#include <fcntl.h>
#include <spawn.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

// Starts the replica on the service-account folder `dir` with this process's environment plus
// `extra` ("NAME=value", in place of any inherited value), its standard error written to `logPath`. Returns its
// pid, or -1 when it could not be started.
inline pid_t spawnReplica(const std::filesystem::path& dir, const std::vector<std::string>& extra,
                          const std::filesystem::path& logPath) {
  auto named = [](std::string_view entry, std::string_view setting) {
    return entry.starts_with(setting.substr(0, setting.find('=') + 1));
  };
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    bool replaced = false;
    for (const auto& x : extra) replaced = replaced || named(*e, x);
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string bin = EVENKEEL_REPLICA_BIN, sa = dir.string();
  char* argv[] = {bin.data(), sa.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, bin.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}
