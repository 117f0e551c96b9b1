#include "json_stream/decode_workers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace evenkeel;

namespace {

// Counts items and keeps their names; fails on the item named "bad".
struct Names : PathVisitor {
  std::vector<std::string> names;
  bool wants(std::string_view p) override { return p == "/items/name"; }
  void onScalar(std::string_view, std::string_view text, bool) override {
    if (text == "bad") failure = Error{"bad item"};
    names.emplace_back(text);
  }
};

std::string listOf(int n, int bad = -1) {
  std::string doc = R"({"items":[)";
  for (int i = 0; i < n; ++i) {
    if (i) doc += ",";
    doc += R"({"name":")" + (i == bad ? std::string("bad") : "item-" + std::to_string(i)) + R"(","pad":")" +
           std::string(200, 'x') + "\"}";
  }
  return doc + "]}";
}

}  // namespace

// Far more than the queue holds, in pieces as small and as large as the network hands them; on a
// worker once it proves large, then inline because the only worker is taken, then with no
// workers at all.
TEST(Decode, DecodesEverythingInOrderWhateverThePiecesAndWhereverItRuns) {
  const std::string doc = listOf(20000);  // about 4.6 MB
  DecodeWorkers workers(1);
  Names blocker;
  for (int where = 0; where < 3; ++where) {
    std::optional<Decode> holdsTheWorker;
    if (where == 1) {  // a decode that has proved large holds the only worker
      holdsTheWorker.emplace(&workers, blocker);
      ASSERT_TRUE(holdsTheWorker->push(std::string_view(doc).substr(0, 300 << 10)));
      ASSERT_TRUE(holdsTheWorker->push(std::string_view(doc).substr(300 << 10, 1 << 10)));
      ASSERT_TRUE(holdsTheWorker->onWorker());
    }
    for (size_t piece : {size_t{1} << 10, size_t{16} << 10, size_t{3} << 20}) {
      Names v;
      {
        Decode d(where == 2 ? nullptr : &workers, v);
        for (size_t i = 0; i < doc.size(); i += piece) ASSERT_TRUE(d.push(std::string_view(doc).substr(i, piece)));
        EXPECT_EQ(d.onWorker(), where == 0);
        ASSERT_TRUE(d.finish());
      }
      ASSERT_EQ(v.names.size(), 20000u) << piece;
      EXPECT_EQ(v.names.front(), "item-0");
      EXPECT_EQ(v.names.back(), "item-19999");
    }
  }
}

TEST(Decode, TheDecodersFailureStopsPushesAndIsWhatFinishReports) {
  const std::string doc = listOf(20000, 100);
  DecodeWorkers workers(1);
  for (DecodeWorkers* w : {&workers, static_cast<DecodeWorkers*>(nullptr)}) {
    Names v;
    Decode d(w, v);
    bool refused = false;
    for (size_t i = 0; i < doc.size() && !refused; i += 4096) refused = !d.push(std::string_view(doc).substr(i, 4096));
    EXPECT_TRUE(refused);  // long before the end: the transfer can stop
    auto r = d.finish();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message, "bad item");
    EXPECT_LT(v.names.size(), 20000u);
  }
}

// A small document never leaves the caller's thread; a worker comes back after a body cut short,
// after a failure and after an abandoned decode.
TEST(Decode, AWorkerServesTheNextDocumentWhateverBecameOfTheLast) {
  const std::string big = listOf(5000);  // about 1.1 MB
  const std::string_view head = std::string_view(big).substr(0, 300 << 10), rest = std::string_view(big).substr(300 << 10);
  DecodeWorkers workers(1);
  {
    Names small;
    Decode d(&workers, small);
    ASSERT_TRUE(d.push(listOf(10)));
    EXPECT_FALSE(d.onWorker());
    ASSERT_TRUE(d.finish());
    EXPECT_EQ(small.names.size(), 10u);
  }
  {
    Names cut;
    Decode d(&workers, cut);
    ASSERT_TRUE(d.push(head));
    ASSERT_TRUE(d.push(rest.substr(0, rest.size() / 2)));
    EXPECT_TRUE(d.onWorker());
    auto r = d.finish();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Message.find("unable to decode the response body"), std::string::npos) << r.error().Message;
  }
  {
    Names w;
    Decode abandoned(&workers, w);
    ASSERT_TRUE(abandoned.push(head));
    ASSERT_TRUE(abandoned.push(rest));
    EXPECT_TRUE(abandoned.onWorker());
  }  // no finish
  {
    Names bad;
    Decode failing(&workers, bad);
    const std::string doc = listOf(5000, 4000);
    ASSERT_TRUE(failing.push(std::string_view(doc).substr(0, 300 << 10)));
    (void)failing.push(std::string_view(doc).substr(300 << 10));
    EXPECT_TRUE(failing.onWorker());
    EXPECT_FALSE(failing.finish());
  }
  Names last;
  Decode d(&workers, last);
  ASSERT_TRUE(d.push(head));
  ASSERT_TRUE(d.push(rest));
  EXPECT_TRUE(d.onWorker());
  ASSERT_TRUE(d.finish());
  EXPECT_EQ(last.names.size(), 5000u);
}
