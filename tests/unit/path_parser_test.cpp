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

namespace {

// Hears everything but strings under "quiet" and the insides of containers at ".../skip".
struct Everything : PathVisitor {
  std::vector<std::string> seen;
  bool wants(std::string_view p) override { return p.find("quiet") == std::string_view::npos; }
  bool enters(std::string_view p) override { return !p.ends_with("/skip"); }
  void onScalar(std::string_view p, std::string_view t, bool isString) override {
    seen.push_back(std::string(p) + (isString ? "=" : "#") + std::string(t));
  }
  void onObjectBegin(std::string_view p) override { seen.push_back("{" + std::string(p)); }
  void onObjectEnd(std::string_view p) override { seen.push_back("}" + std::string(p)); }
};

// The events of `doc` fed as the given pieces (empty ones included), "!" last when it failed.
std::vector<std::string> hear(const std::vector<std::string_view>& pieces) {
  Everything v;
  PathParser parser(v);
  bool ok = true;
  for (auto piece : pieces) ok = ok && parser.feed(piece).has_value();
  if (ok) ok = parser.finish().has_value();
  if (!ok) v.seen.push_back("!");
  return v.seen;
}

// Every way of cutting `doc` in two, and one byte at a time with empty chunks between.
std::vector<std::vector<std::string_view>> everySplit(std::string_view doc) {
  std::vector<std::vector<std::string_view>> all;
  for (size_t i = 0; i <= doc.size(); ++i) all.push_back({doc.substr(0, i), doc.substr(i)});
  std::vector<std::string_view> bytes;
  for (size_t i = 0; i < doc.size(); ++i) bytes.insert(bytes.end(), {doc.substr(i, 1), std::string_view()});
  all.push_back(bytes);
  return all;
}

std::string nested(int depth, std::string_view inner = "") {
  return std::string(static_cast<size_t>(depth), '[') + std::string(inner) + std::string(static_cast<size_t>(depth), ']');
}

}  // namespace

// Whatever the chunking, a document is heard as when fed whole: strings with their escapes
// decoded, numbers as their text, and skipped containers of any content passed over.
TEST(PathParser, EveryChunkingIsHeardAlike) {
  struct Case {
    std::string doc;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {R"({"s":"a\"\\\/\b\f\n\r\tA\u0041\u00e9\u20AC\ud83d\uDE00z","k\u00e9y":"","long key with more than sixteen bytes":1})",
       {"{", "/s=a\"\\/\b\f\n\r\tAA\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80z", "/k\xc3\xa9y=", "/long key with more than sixteen bytes#1", "}"}},
      {"[0,-0,1,-12,3.25,-0.5e10,1E+2,2e-3,0.0,123456789012345678901234567890,1e400]",
       {"#0", "#-0", "#1", "#-12", "#3.25", "#-0.5e10", "#1E+2", "#2e-3", "#0.0", "#123456789012345678901234567890", "#1e400"}},
      {R"({"t":true,"f":false,"n":null,"a":[true,null]})", {"{", "/t#true", "/f#false", "/a#true", "}"}},
      {R"({"skip":{"a":"}]{[\"\\","b":[[{}],{"c":"\\\""}],"d":"x\u0022"},"after":"y"})", {"{", "{/skip", "/after=y", "}"}},
      {R"({"x":{"skip":["]",[2,{"}":"["}],"\\"],"y":0},"skip":"a scalar is heard"})",
       {"{", "{/x", "/x/y#0", "}/x", "/skip=a scalar is heard", "}"}},
      {" \t\n{ \"o\" : { } , \"a\" : [ ] , \"n\" : [ 1 , { \"x\" : 2 } , \"s\" ] } \r\n",
       {"{", "{/o", "}/o", "/n#1", "{/n", "/n/x#2", "}/n", "/n=s", "}"}},
      {R"({"quiet":"\ud83d\ude00\n\"","quiet2":[1,"x"],"z":"ok"})", {"{", "/z=ok", "}"}},
      // A key's own '/' and '~' are escaped into its segment: "a/b" is one key, not a then b.
      {R"({"a/b":"x","a":{"b":"y"},"c~1":{"d/":1},"e\/f":2})",
       {"{", "/a~1b=x", "{/a", "/a/b=y", "}/a", "{/c~01", "/c~01/d~1#1", "}/c~01", "/e~1f#2", "}"}},
      // A key too long to be of interest has the placeholder segment "~" (no key escapes to it).
      {R"({")" + std::string(maxKeyBytes + 1, 'k') + R"(":"v",")" + std::string(maxKeyBytes, 'k') + R"(":1})",
       {"{", "/~=v", "/" + std::string(maxKeyBytes, 'k') + "#1", "}"}},
      {"12.5e-1", {"#12.5e-1"}},
      {"\"top\" ", {"=top"}},
      {"false", {"#false"}},
      {"{}", {"{", "}"}},
      {R"({"skip":{"a":")" + std::string(80, '\\') + R"(\"}]","b":")" + std::string(100, '{') + R"("},"c":1})",
       {"{", "{/skip", "/c#1", "}"}},
      {R"({"skip":[)" + [] { std::string r; for (int i = 0; i < 20; ++i) r += R"([1,{"k":[]}],)"; return r; }() + R"(0],"z":2})",
       {"{", "/z#2", "}"}},
      {nested(32), {}},
      {R"({"skip":)" + nested(29, "{\"a\":[]}") + "}", {"{", "}"}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(hear({c.doc}), c.want) << c.doc;
    for (const auto& pieces : everySplit(c.doc)) {
      ASSERT_EQ(hear(pieces), c.want) << c.doc << " in " << pieces.size() << " pieces, first " << pieces[0].size();
    }
  }
}

// Broken documents fail at every chunking: malformed where values are heard, in values nobody
// wants, and cut short anywhere, inside a skipped container too.
TEST(PathParser, BrokenDocumentsFailAtEveryChunking) {
  const std::vector<std::string> docs = {
      "", "  \n", "{", R"({"items":[{"metadata":)", R"({"a")", R"({"a":)", R"({"a":1)", R"({"a":1,)", "[1,]", R"({"a":1,})",
      R"({"a" 1})", "{1:2}", R"({"a":1]})", "[1}", "[1]]", "[01]", "[1.]", "[.5]", "[-]", "[1e]", "[1e+]", "[+1]", "[1.e2]",
      "[tru]", "[nul]", "[True]", "[truex]", "nul", "\"a\x01\"", R"(["\x"])", R"(["\u12G4"])", R"(["\ud800"])",
      R"(["\ud800\u0041"])", R"(["\ud800x"])", R"(["\udc00"])", R"(["abc)", R"(["abc\)", R"(["\u00)", "{}{}",
      R"({"items":[]}garbage)", R"({"items":[]} {"items":[]})", "1\n1\n", "1 2", "[1 2]", "[\"a\" \"b\"]",
      "{\"quiet\":\"a\x01\"}", R"({"quiet":"\q"})", R"({"quiet":"\ud800"})", R"({"skip":{"a":[1,2)", R"({"skip":{"a":"})",
      R"({"skip":{"a":"\)", R"({"skip":[[])", R"({"skip":[]]})", nested(33), R"({"skip":)" + nested(32) + "}",
      "\xef\xbb\xbf{}",
  };
  for (const auto& doc : docs) {
    for (const auto& pieces : everySplit(doc)) {
      auto seen = hear(pieces);
      ASSERT_TRUE(!seen.empty() && seen.back() == "!") << doc << " in " << pieces.size() << " pieces";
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
  for (size_t piece : {size_t{5}, size_t{4096}, size_t{1} << 20}) {
    EXPECT_EQ(decodeInPieces(R"({"items":[{)" + junk + tail, piece), plain) << piece;
  }
}

// A wanted value is held to maxScalarBytes however it arrives (whole, in pieces, as escapes), so
// that one value cannot cost more than that; one nobody wants may be of any length.
TEST(PathParser, WantedValuesHaveABound) {
  const std::string big(maxScalarBytes + 1, 'x'), escaped = [] {
    std::string s;
    for (size_t i = 0; i <= maxScalarBytes; i += 1) s += "\\u0041";
    return s;
  }();
  struct Case {
    const char* name;
    std::string doc;
    bool ok;
  } cases[] = {
      {"atTheBound", R"({"s":")" + std::string(maxScalarBytes, 'x') + "\"}", true},
      {"string", R"({"s":")" + big + "\"}", false},
      {"escapes", R"({"s":")" + escaped + "\"}", false},
      {"number", R"({"n":1)" + std::string(maxScalarBytes, '0') + "}", false},
      {"unwanted", R"({"quiet":")" + big + R"(","skip":{"a":")" + big + "\"}}", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t piece : {c.doc.size(), size_t{4096}}) {
      std::vector<std::string_view> pieces;
      for (size_t i = 0; i < c.doc.size(); i += piece) pieces.push_back(std::string_view(c.doc).substr(i, piece));
      auto seen = hear(pieces);
      EXPECT_EQ(seen.empty() || seen.back() != "!", c.ok) << piece;
    }
  }
}
