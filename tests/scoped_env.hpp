// Environment variables for one test: every name the test owns is cleared before the given
// values are set, and again when the test ends. Not for tests that run in parallel threads.
#pragma once

#include <cstdlib>
#include <initializer_list>
#include <span>
#include <utility>

class ScopedEnv {
 public:
  ScopedEnv(std::span<const char* const> owned, std::initializer_list<std::pair<const char*, const char*>> vars)
      : names(owned) {
    clear();
    for (auto [k, v] : vars) setenv(k, v, 1);
  }
  ~ScopedEnv() { clear(); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void clear() {
    for (const char* n : names) unsetenv(n);
  }
  std::span<const char* const> names;
};
