#include "events/json_writer.hpp"

#include <gtest/gtest.h>

#include "events/pod_move_event.hpp"

using namespace evenkeel;

TEST(JsonString, Escaping) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a\"b\\c/d", R"("a\"b\\c/d")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"<a>&", R"("\u003ca\u003e\u0026")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"é€😀", "\"é€😀\""},
      {"\xff", R"("\ufffd")"},
      {"a\xc3", R"("a\ufffd")"},                  // cut sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},          // overlong
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) {
    std::string out;
    appendJsonString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(PodMoveEventJson, MembersInOrderAndTimeForm) {
  using namespace std::chrono;
  auto at = system_clock::time_point(seconds(1710000000)) + nanoseconds(120000000);
  struct Case {
    ZonedTime t;
    std::string want;
  } times[] = {
      {{at, 0}, "2024-03-09T16:00:00.12Z"},
      {{system_clock::time_point(seconds(1710000000)), 3600}, "2024-03-09T17:00:00+01:00"},
      {{system_clock::time_point(seconds(1710000000)) + nanoseconds(1), -19800}, "2024-03-09T10:30:00.000000001-05:30"},
  };
  for (const auto& c : times) EXPECT_EQ(formatRFC3339(c.t), c.want);

  PodMoveEvent e{{at, 0}, "shop", "web-1", "worker-1", "worker-2", "node-utilization-imbalance"};
  EXPECT_EQ(toJson(e),
            R"({"time":"2024-03-09T16:00:00.12Z","namespace":"shop","pod":"web-1","fromNode":"worker-1",)"
            R"("toNode":"worker-2","reason":"node-utilization-imbalance"})");
}
