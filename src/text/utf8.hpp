#pragma once
// UTF-8 as the host receives it from pages, files and the keyring: checked, measured in
// UTF-16 units, or repaired.

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaryn::text {

struct Utf8Sequence {
  std::size_t length;  // when not valid: the longest valid beginning, at least 1
  bool valid;
};

// The sequence that starts at `i` (< text.size()). Well formed means no overlong forms, no
// surrogates and nothing above U+10FFFF.
Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t i);

bool is_valid_utf8(std::string_view text);

// The number of UTF-16 code units of well-formed UTF-8 text.
std::size_t utf16_length(std::string_view text);

// Every ill-formed sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace tessaryn::text
