// Request paths: the clean form.
#include "web/clean_path.hpp"

#include <gtest/gtest.h>

using namespace evenkeel;

TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"/", "/"},           {"", "/"},             {"//", "/"},          {"/a//b", "/a/b"},  {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},    {"/../../etc", "/etc"}, {"/a/b/", "/a/b/"},  {"/a/.", "/a"},     {"/a/..", "/"},
      {"/a/../", "/"},      {"/./", "/"},           {"a/b", "/a/b"},      {"/a/...", "/a/..."}, {"/api/events/", "/api/events/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
    EXPECT_EQ(cleanPath(cleanPath(c.in)), cleanPath(c.in)) << c.in;  // idempotent
  }
}
