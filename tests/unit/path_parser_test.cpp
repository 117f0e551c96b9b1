#include "json_stream/path_parser.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

using namespace evenkeel;

namespace {

// Records every wanted scalar as "path=text" and every object boundary.
struct Recorder : PathVisitor {
  std::vector<std::string> seen;
  bool wants(std::string_view p) override { return p.starts_with("/items/metadata/name") || p == "/n"; }
  void onScalar(std::string_view p, std::string_view t, bool isString) override {
    seen.push_back(std::string(p) + (isString ? "=" : "#") + std::string(t));
  }
  void onObjectBegin(std::string_view p) override { seen.push_back("{" + std::string(p)); }
  void onObjectEnd(std::string_view p) override { seen.push_back("}" + std::string(p)); }
};

std::vector<std::string> decodeInPieces(std::string_view doc, size_t piece, bool* ok = nullptr) {
  Recorder r;
  PathParser parser(r);
  bool good = true;
  for (size_t i = 0; i < doc.size() && good; i += piece) good = parser.feed(doc.substr(i, piece)).has_value();
  if (good) good = parser.finish().has_value();
  if (ok) *ok = good;
  return r.seen;
}

}  // namespace

TEST(PathParser, SameEventsWhateverTheChunking) {
  std::string doc =
      R"({"kind":"List","items":[{"metadata":{"name":"a\u00e9\"b","labels":{"name":"no"}},"x":[1,{"y":2}]},)"
      R"({"metadata":{"name":"second-with-a-much-longer-name-to-split"}}],"n":12.5e3})";
  auto whole = decodeInPieces(doc, doc.size());
  // Begin and end of an object both report the object's own path.
  std::vector<std::string> want = {"{",
                                   "{/items",
                                   "{/items/metadata",
                                   "/items/metadata/name=a\xc3\xa9\"b",
                                   "{/items/metadata/labels",
                                   "}/items/metadata/labels",
                                   "}/items/metadata",
                                   "{/items/x",
                                   "}/items/x",
                                   "}/items",
                                   "{/items",
                                   "{/items/metadata",
                                   "/items/metadata/name=second-with-a-much-longer-name-to-split",
                                   "}/items/metadata",
                                   "}/items",
                                   "/n#12.5e3",
                                   "}"};
  EXPECT_EQ(whole, want);
  for (size_t piece : {1, 2, 3, 7, 64}) EXPECT_EQ(decodeInPieces(doc, piece), whole) << piece;
}

TEST(PathParser, BrokenDocumentsFail) {
  // A second document after the first, found by fuzzing: the parser would start on it silently.
  for (std::string doc : {R"({"items":[{"metadata":)", R"({"items":[]}garbage)", "", "nul", R"({"a":1,})",
                          R"({"items":[]} {"items":[]})", "1\n1\n", "{}{}"}) {
    for (size_t piece : {1, 3, 64}) {
      bool ok = true;
      decodeInPieces(doc, piece, &ok);
      EXPECT_FALSE(ok) << doc << " in pieces of " << piece;
    }
  }
  for (std::string doc : {"{\"items\":[]}\n", "  {}  \r\n\t"}) {  // trailing blanks are fine
    for (size_t piece : {1, 3, 64}) {
      bool ok = false;
      decodeInPieces(doc, piece, &ok);
      EXPECT_TRUE(ok) << doc << " in pieces of " << piece;
    }
  }
}

// A visitor that does not enter a container hears nothing from inside it, not even its end, and
// the walk resumes with the right paths after it, at every chunking.
TEST(PathParser, ContainersNotEnteredArePassedOverUnseen) {
  struct Skipper : Recorder {
    bool enters(std::string_view p) override { return p != "/items/metadata/labels" && p != "/items/spec"; }
  };
  const std::string doc =
      R"({"items":[{"metadata":{"labels":{"metadata":{"name":"inner"},"x":[{"a":{}}]},"name":"a"},"spec":[[{"n":1}]]},)"
      R"({"metadata":{"name":"b"}}],"n":7})";
  std::vector<std::string> want = {"{",
                                   "{/items",
                                   "{/items/metadata",
                                   "{/items/metadata/labels",
                                   "/items/metadata/name=a",
                                   "}/items/metadata",
                                   "}/items",
                                   "{/items",
                                   "{/items/metadata",
                                   "/items/metadata/name=b",
                                   "}/items/metadata",
                                   "}/items",
                                   "/n#7",
                                   "}"};
  for (size_t piece : {size_t{1}, size_t{2}, size_t{7}, doc.size()}) {
    Skipper s;
    PathParser parser(s);
    bool ok = true;
    for (size_t i = 0; i < doc.size() && ok; i += piece) ok = parser.feed(std::string_view(doc).substr(i, piece)).has_value();
    ASSERT_TRUE(ok && parser.finish().has_value()) << piece;
    EXPECT_EQ(s.seen, want) << "in pieces of " << piece;
  }
}

// Paths are remembered up to a bound: a document of endless distinct keys is heard the same past
// it, its wanted values and entered objects included, as without those keys.
TEST(PathParser, ManyDistinctKeysChangeNothingElse) {
  const std::string tail =
      R"("metadata":{"name":"a","x":{"name":"q"}}},{"metadata":{"name":"b"}},)"
      R"({"z":[{"metadata":1}],"metadata":{"name":"c","name2":"d"}}],"n":3})";
  std::string junk;
  for (int i = 0; i < 10000; ++i) junk += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  auto plain = decodeInPieces(R"({"items":[{)" + tail, 4096);
  ASSERT_EQ(plain.size(), 23u);
  for (size_t piece : {size_t{5}, size_t{4096}}) {
    EXPECT_EQ(decodeInPieces(R"({"items":[{)" + junk + tail, piece), plain) << piece;
  }
}
