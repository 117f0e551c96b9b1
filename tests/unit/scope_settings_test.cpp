#include "settings/scope.hpp"

#include <gtest/gtest.h>

#include "../log_capture.hpp"
#include "../scoped_env.hpp"
#include "settings/settings.hpp"

using namespace evenkeel;

namespace {

constexpr const char* scopeNames[] = {"NAMESPACES",         "EXCLUDE_NAMESPACES", "POD_SELECTOR", "NODE_SELECTOR",
                                      "PRIORITY_THRESHOLD", "SKIP_LOCAL_STORAGE", "SKIP_PVC"};

struct ScopeEnv : ScopedEnv {
  explicit ScopeEnv(std::initializer_list<std::pair<const char*, const char*>> vars) : ScopedEnv(scopeNames, vars) {}
};

}  // namespace

TEST(ScopeSettings, UnsetOrEmptyIsOffAndLogsNothing) {
  ScopeEnv env({{"NAMESPACES", ""}, {"POD_SELECTOR", ""}});
  LogCapture log;
  Scope s = readScope();
  logScope(s);
  EXPECT_TRUE(log.all().empty());
  EXPECT_FALSE(s.anySet());
}

TEST(ScopeSettings, EachRuleSetLogsOneLineInTheBlocksForm) {
  ScopeEnv env({{"NAMESPACES", " shop , db,shop"},
                {"EXCLUDE_NAMESPACES", "monitoring"},
                {"POD_SELECTOR", " app=web, env in (prod,stage) "},
                {"NODE_SELECTOR", "pool=general"},
                {"PRIORITY_THRESHOLD", "system"},
                {"SKIP_LOCAL_STORAGE", "true"},
                {"SKIP_PVC", "1"}});
  LogCapture log;
  Scope s = readScope();
  logScope(s);
  std::vector<std::string> want = {
      "NAMESPACES                 = shop,db",
      "EXCLUDE_NAMESPACES         = monitoring",
      "POD_SELECTOR               = app=web, env in (prod,stage)",
      "NODE_SELECTOR              = pool=general",
      "PRIORITY_THRESHOLD         = 2000000000",
      "SKIP_LOCAL_STORAGE         = true",
      "SKIP_PVC                   = true",
  };
  EXPECT_EQ(log.all(), want);
  EXPECT_EQ(s.Namespaces, (std::vector<std::string>{"shop", "db"}));
  ASSERT_TRUE(s.PodSelector);
  EXPECT_EQ(s.PodSelector->Requirements.size(), 2u);
  EXPECT_EQ(s.PriorityThreshold, systemPriority);
}

TEST(ScopeSettings, MalformedValuesWarnAndLeaveTheirRuleOff) {
  struct Case {
    const char* name;
    const char* value;
    const char* warning;
  } cases[] = {
      {"NAMESPACES", ",", "Invalid NAMESPACES: ,, using default every namespace (no namespace named)"},
      {"NAMESPACES", "shop,Db", "Invalid NAMESPACES: shop,Db, using default every namespace (invalid namespace name 'Db')"},
      {"EXCLUDE_NAMESPACES", "a b", "Invalid EXCLUDE_NAMESPACES: a b, using default none (invalid namespace name 'a b')"},
      {"POD_SELECTOR", "app in prod",
       "Invalid POD_SELECTOR: app in prod, using default every pod (found 'prod', expected '(')"},
      {"NODE_SELECTOR", "pool=",
       ""},  // not malformed: a label with an empty value
      {"NODE_SELECTOR", "pool==gpu,", "Invalid NODE_SELECTOR: pool==gpu,, using default every node (found the end, expected a key)"},
      {"PRIORITY_THRESHOLD", "high", "Invalid PRIORITY_THRESHOLD: high, using default off"},
      {"SKIP_PVC", "yes", "Invalid SKIP_PVC: yes, using default false"},
  };
  for (const auto& c : cases) {
    ScopeEnv env({{c.name, c.value}});
    LogCapture log;
    Scope s = readScope();
    if (*c.warning == '\0') {
      EXPECT_TRUE(log.all().empty()) << c.name << "=" << c.value;
      EXPECT_TRUE(s.anySet()) << c.name << "=" << c.value;
      continue;
    }
    EXPECT_EQ(log.all(), std::vector<std::string>{c.warning});
    EXPECT_FALSE(s.anySet()) << c.name << "=" << c.value;
  }
}

TEST(ScopeSettings, WarningsComeBeforeTheBlockAndTheLinesAfterIt) {
  ScopeEnv env({{"POD_SELECTOR", "!"}, {"SKIP_PVC", "true"}});
  LogCapture log;
  Settings settings = loadSettings();
  auto lines = log.all();
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[0], "Invalid POD_SELECTOR: !, using default every pod (found the end, expected a key after '!')");
  EXPECT_EQ(lines[1], "──────────── CONFIG ────────────");
  EXPECT_EQ(lines[9], "───────────────────────────────");
  EXPECT_EQ(lines[10], "SKIP_PVC                   = true");
  EXPECT_TRUE(settings.Scope.SkipPVC);
  EXPECT_FALSE(settings.Scope.PodSelector);
}

TEST(ScopeSettings, PriorityThresholdTakesAnyWholeNumber) {
  for (auto [text, want] : {std::pair{"0", int64_t{0}}, {"-10", int64_t{-10}}, {"1000", int64_t{1000}},
                            {"system", systemPriority}}) {
    ScopeEnv env({{"PRIORITY_THRESHOLD", text}});
    EXPECT_EQ(readScope().PriorityThreshold, want) << text;
  }
}
