// Streaming decoding of large JSON documents by path. A PathParser tokenizes the document chunk
// by chunk (a chunk may end anywhere, inside a string, an escape or a number too) and tells a
// PathVisitor about each value by its path ("/items/metadata/name": array elements add no
// segment; a key's '~' and '/' are written "~0" and "~1", as in a JSON Pointer, so the
// annotation key "evenkeel.io/cordoned-by" is the segment "evenkeel.io~1cordoned-by" and a path
// stands for one sequence of keys), so only the fields a caller keeps are ever stored. What the visitor hears is checked
// as RFC 8259 has it (strings with their escapes decoded to UTF-8, surrogates paired, numbers by
// their grammar, no control characters in strings; string bytes are not checked for UTF-8), and
// so is every token of the containers it enters. A container it does not enter is passed over by
// scanning for its closing bracket: there only the balance of brackets outside strings, the
// strings' ends and the nesting limit (32 open containers, as Boost.JSON's parser) are checked.
// A wanted value longer than maxScalarBytes fails the document, and a key longer than
// maxKeyBytes is a key of no interest (its path ends in the placeholder segment "~", which no
// key escapes to), so that neither costs more than that to hold.
// A document cut short fails at finish() wherever it is cut. One parser and its visitor are used
// by one thread at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace evenkeel {

inline constexpr size_t maxScalarBytes = 1 << 20;
inline constexpr size_t maxKeyBytes = 1024;
inline constexpr std::string_view valueTooLong = "a value longer than 1 MiB";  // the failure's text

// What a decoder wants to hear. Paths are only valid during the call. `wants` and `enters` must
// answer from the path alone: a parser asks each once per path and keeps the answer, so that the
// keys of a long list are matched against the paths seen before instead of building paths.
struct PathVisitor {
  virtual ~PathVisitor() = default;
  // Whether the scalar at `path` is of interest; only then is its text gathered.
  virtual bool wants(std::string_view path) = 0;
  // A wanted string, or a wanted number or true/false as its source text (isString false).
  virtual void onScalar(std::string_view path, std::string_view text, bool isString) = 0;
  virtual void onObjectBegin(std::string_view /*path*/) {}
  virtual void onObjectEnd(std::string_view /*path*/) {}
  // An array the visitor enters, and its end (its elements have the same path).
  virtual void onArrayBegin(std::string_view /*path*/) {}
  virtual void onArrayEnd(std::string_view /*path*/) {}
  // Whether anything inside the object or array at `path` is of interest (asked after
  // onObjectBegin). When not, its contents are passed over unseen and its end is not reported.
  virtual bool enters(std::string_view /*path*/) { return true; }
  // A visitor may fail the decoding (for example on a malformed quantity).
  std::optional<Error> failure;
};

// For `enters`: whether `path` is `wanted` itself or one of its ancestors (paths as escaped).
bool leadsTo(std::string_view path, std::string_view wanted);

class PathParser {
 public:
  explicit PathParser(PathVisitor& visitor);
  ~PathParser();
  PathParser(const PathParser&) = delete;
  PathParser& operator=(const PathParser&) = delete;

  Result<void> feed(std::string_view chunk);
  // Ends the document: an error when the body was cut short or held nothing.
  Result<void> finish();
  // Readies the parser for the next document (a watch's next line) for the same visitor, keeping
  // the paths it has learnt.
  void reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace evenkeel
