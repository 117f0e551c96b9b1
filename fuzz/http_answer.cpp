// HTTP/1.1 answers as bytes off the wire, through the client's answer reader. Besides not
// crashing: the reader hears the same status, body and outcome whether the bytes come at once
// or cut in three at points the input chooses, and no interim answer is taken for the answer.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/http_answer.hpp"

namespace {

struct Heard {
  int status = 0;
  std::string body;
  bool failed = false;
  bool done = false;
  // A malformed head may be refused before or after its status line is reported, and a corrupt
  // gzip stream after more or fewer of its bytes were inflated, as the bytes come: of a failed
  // answer only what both heard must agree.
  bool operator==(const Heard& o) const {
    if (failed != o.failed || done != o.done) return false;
    if (!failed) return status == o.status && body == o.body;
    size_t n = std::min(body.size(), o.body.size());
    return body.compare(0, n, o.body, 0, n) == 0;
  }
};

Heard read(const std::vector<std::string_view>& pieces) {
  Heard h;
  evenkeel::AnswerReader reader({
      .onStatus = [&](int s) { h.status = s; },
      .onField = [](std::string_view, std::string_view) {},
      .onBody = [&](std::string_view b) -> evenkeel::Result<void> {
        if (h.body.size() < (1 << 20)) h.body.append(b.substr(0, (1 << 20) - h.body.size()));
        return {};
      },
  });
  std::string pending;
  for (std::string_view piece : pieces) {
    if (reader.done()) break;
    pending.append(piece);
    auto used = reader.feed(pending);
    if (!used) {
      h.failed = true;
      return h;
    }
    pending.erase(0, *used);
  }
  if (!reader.done()) h.failed = !reader.endOfStream();
  h.done = reader.done();
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  std::string_view all(reinterpret_cast<const char*>(data) + 2, size - 2);
  size_t a = all.empty() ? 0 : data[0] % (all.size() + 1);
  size_t b = all.empty() ? 0 : data[1] % (all.size() + 1);
  if (a > b) std::swap(a, b);
  Heard whole = read({all});
  Heard cut = read({all.substr(0, a), all.substr(a, b - a), all.substr(b)});
  if (!(whole == cut)) std::abort();
  if (whole.done && whole.status >= 100 && whole.status < 200) std::abort();  // an interim answer is never the answer
  return 0;
}
