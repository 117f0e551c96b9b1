// Reads one HTTP/1.1 answer from its bytes as they arrive (Beast's parser underneath): the
// status, each header field, then the body with chunking undone and a gzip encoding inflated,
// each piece handed on at once. Up to `maxInterimAnswers` interim 1xx answers are skipped (more
// end the answer as an error); headers are bounded. One reader per answer, one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "error.hpp"

namespace evenkeel {

struct AnswerHandlers {
  std::function<void(int status)> onStatus;  // the final answer's status line
  std::function<void(std::string_view name, std::string_view value)> onField;
  std::function<Result<void>(std::string_view body)> onBody;  // decoded bytes; an error aborts
};

inline constexpr size_t maxAnswerHeaderBytes = 64 * 1024;
// As the standard client: a server that keeps sending 102 Processing never gets to the answer.
inline constexpr int maxInterimAnswers = 5;

class AnswerReader {
 public:
  explicit AnswerReader(AnswerHandlers handlers);
  ~AnswerReader();
  AnswerReader(const AnswerReader&) = delete;
  AnswerReader& operator=(const AnswerReader&) = delete;

  // Takes what it can of `data` and says how much; the rest is offered again with more bytes.
  // An error is the cause in the standard client's words, or the body handler's own error.
  Result<size_t> feed(std::string_view data);
  // The peer closed the connection: ends an answer that runs to the end of the stream, or
  // reports it cut.
  Result<void> endOfStream();

  bool headerDone() const;
  bool done() const;
  bool keepAlive() const;  // after done(): whether the connection may carry another request
  // The body bytes taken so far as they came on the wire, before any gzip was inflated.
  uint64_t encodedBodyBytes() const;

 private:
  struct Parser;
  void restart();
  AnswerHandlers handlers;
  std::unique_ptr<Parser> parser;
  int interimAnswers = 0;
};

}  // namespace evenkeel
