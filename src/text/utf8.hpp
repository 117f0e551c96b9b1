// UTF-8 as the service's text forms check it: the JSON views and the metrics' label values write
// a byte that starts no valid sequence as U+FFFD instead of passing it on.
#pragma once

#include <cstddef>
#include <string_view>

namespace evenkeel {

// Length of the valid UTF-8 sequence starting at s[i] (1 for ASCII), or 0 when the byte there
// starts none (a stray continuation byte, an overlong form, a surrogate, past U+10FFFF, cut short).
size_t utf8SequenceLength(std::string_view s, size_t i);

// U+FFFD REPLACEMENT CHARACTER as UTF-8.
inline constexpr std::string_view utf8Replacement = "\xEF\xBF\xBD";

}  // namespace evenkeel
