#include "text/json_writer.hpp"

#include <gtest/gtest.h>

using namespace evenkeel;

// The commas fall between members and elements at every depth, none after an opening or a key.
TEST(JsonWriter, PlacesCommasAtEveryDepth) {
  std::string out;
  {
    JsonWriter w(out);
    auto o = w.object();
    w.key("a").number(1);
    w.key("empty");
    { auto e = w.array(); }
    w.key("list");
    {
      auto l = w.array();
      w.string("x<");
      w.null();
      {
        auto inner = w.object();
        w.key("t").boolean(true);
        w.key("f").boolean(false);
      }
      w.number(std::optional<int64_t>());
      w.number(std::optional<int64_t>(-7));
    }
    w.key("raw").raw(R"({"k":[1]})");
    w.key("u").number(uint64_t{18446744073709551615u});
    w.key("d").fixed(1.005, 2);
    w.key("none");
    { auto e = w.object(); }
    w.key("byName");
    {
      auto e = w.object();
      w.escapedKey("n<1>").number(2);
      w.escapedKey("n\"2").number(3);
    }
  }
  EXPECT_EQ(out, R"({"a":1,"empty":[],"list":["x\u003c",null,{"t":true,"f":false},null,-7],"raw":{"k":[1]},)"
                 R"("u":18446744073709551615,"d":1.00,"none":{},"byName":{"n\u003c1\u003e":2,"n\"2":3}})");
}

// A writer appends to what the string holds already, and top-level values need no scope.
TEST(JsonWriter, AppendsAfterExistingText) {
  std::string out = "data: ";
  JsonWriter w(out);
  w.string("é");
  EXPECT_EQ(out, "data: \"é\"");
}
