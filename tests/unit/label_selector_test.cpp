#include "scope/label_selector.hpp"

#include <gtest/gtest.h>

using namespace evenkeel;

namespace {

const Labels web = {{"app", "web"}, {"tier", "front"}, {"env", "prod"}, {"example.com/team", "a"}};

}  // namespace

TEST(LabelSelector, MatchesAsKubernetesDoes) {
  struct Case {
    const char* selector;
    Labels labels;
    bool want;
  };
  const Case cases[] = {
      {"", web, true},
      {"   ", web, true},
      {"app=web", web, true},
      {"app==web", web, true},
      {"app=db", web, false},
      {"app!=db", web, true},
      {"app!=web", web, false},
      {"missing!=x", web, true},  // absent: not equal
      {"env in (prod,stage)", web, true},
      {"env in (stage)", web, false},
      {"missing in (prod)", web, false},
      {"env notin (dev)", web, true},
      {"env notin (prod, dev)", web, false},
      {"missing notin (prod)", web, true},
      {"tier", web, true},
      {"missing", web, false},
      {"!missing", web, true},
      {"!tier", web, false},
      {"example.com/team=a", web, true},
      {"app=web,tier!=db,env in (prod,stage),!legacy", web, true},
      {"app=web,tier!=db,env in (prod,stage),!legacy", {{"app", "web"}, {"env", "prod"}, {"legacy", "1"}}, false},
      {"  app = web ,  env  in(prod)  ", web, true},
      {"app=", {{"app", ""}}, true},  // an empty value is a value
      {"app=", web, false},
      {"app in (web,)", {{"app", ""}}, true},
      {"app", {}, false},
      {"!app", {}, true},
  };
  for (const auto& c : cases) {
    auto s = parseLabelSelector(c.selector);
    ASSERT_TRUE(s) << c.selector << ": " << s.error().Message;
    EXPECT_EQ(matches(*s, c.labels), c.want) << c.selector;
  }
}

TEST(LabelSelector, MalformedSelectorsAreRefusedWithTheirReason) {
  struct Case {
    const char* selector;
    const char* reason;
  };
  const Case cases[] = {
      {"app=web,", "expected a key"},
      {",app=web", "expected a key"},
      {"app=web tier=db", "expected ',' or the end"},
      {"app in prod", "expected '('"},
      {"app in ()", "empty value set"},
      {"app in (a b)", "expected ',' or ')'"},
      {"app in (a", "expected ',' or ')'"},
      {"app notin", "expected '('"},
      {"app > 3", "expected an operator"},
      {"app exists", "expected an operator"},
      {"app=(web)", "expected a value"},
      {"!", "expected a key after '!'"},
      {"!app=web", "expected ',' or the end"},
      {"=web", "expected a key"},
      {"-app=web", "invalid label key '-app'"},
      {"Example.com/app=web", "invalid label key"},
      {"a/b/c=d", "invalid label key"},
      {"/app=web", "invalid label key"},
      {"app=-web", "invalid label value '-web'"},
      {"app in (ok,bad value)", "expected ',' or ')'"},
      {"app=web!", "found '!', expected ',' or the end"},
      {"app=web)", "expected ',' or the end"},
  };
  for (const auto& c : cases) {
    auto s = parseLabelSelector(c.selector);
    ASSERT_FALSE(s) << c.selector;
    EXPECT_NE(s.error().Message.find(c.reason), std::string::npos) << c.selector << ": " << s.error().Message;
  }
}

TEST(LabelSelector, KeysAndValuesAreCheckedAsTheAPIChecksLabels) {
  EXPECT_TRUE(validLabelKey("app.kubernetes.io/name"));
  EXPECT_TRUE(validLabelKey("A_b-c.9"));
  EXPECT_TRUE(validLabelKey(std::string(63, 'a')));
  EXPECT_FALSE(validLabelKey(std::string(64, 'a')));
  EXPECT_FALSE(validLabelKey("app_"));
  EXPECT_FALSE(validLabelKey("ex..com/app"));
  EXPECT_FALSE(validLabelKey(std::string(254, 'a') + "/app"));
  EXPECT_TRUE(validLabelValue(""));
  EXPECT_TRUE(validLabelValue("v1.2_3-x"));
  EXPECT_FALSE(validLabelValue(std::string(64, 'v')));
  EXPECT_FALSE(validLabelValue("a/b"));
}
