#pragma once

#include <cstddef>
#include <string_view>

namespace tessaryn::securestore {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text);

// The number of UTF-16 code units of well-formed UTF-8 text.
std::size_t utf16_length(std::string_view text);

}  // namespace tessaryn::securestore
