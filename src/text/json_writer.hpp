// A compact JSON writer over appendJsonString: it places the commas, so that a form is written
// as its members in order. Scopes close what they open (object(), array()); a member is key()
// then one value. Keys are the service's own plain ASCII names and are not escaped. It only
// appends to the caller's string; one writer per string, on one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace evenkeel {

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out(out) {}
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  // Closes on destruction what it opened: '}' or ']'.
  class Scope {
   public:
    Scope(JsonWriter& w, char open, char close) : w(w), close(close) { w.open(open); }
    ~Scope() { w.end(close); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    JsonWriter& w;
    char close;
  };
  [[nodiscard]] Scope object() { return Scope(*this, '{', '}'); }
  [[nodiscard]] Scope array() { return Scope(*this, '[', ']'); }

  JsonWriter& key(std::string_view k);
  // A key that is data (a node's name): escaped as a string.
  JsonWriter& escapedKey(std::string_view k);
  void string(std::string_view s);
  void number(int64_t n);
  void number(uint64_t n);
  void number(int n) { number(static_cast<int64_t>(n)); }
  void fixed(double d, int decimals);  // e.g. 2: "1.50"
  void boolean(bool b);
  void null();
  void number(const std::optional<int64_t>& n);  // null when none
  // The slot of one value, for text already JSON (or a function that appends one value).
  std::string& raw();
  void raw(std::string_view json) { raw() += json; }

 private:
  void open(char c);
  void end(char c);
  void separate();  // the comma before a value or member, where one is due

  std::string& out;
  bool comma = false;
};

}  // namespace evenkeel
