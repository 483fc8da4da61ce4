/*
 * Splits NUL-separated text into its parts.
 */
#include "text/nul_separated.hpp"

namespace tessaryn::text {

std::vector<std::string> split_nul_separated(std::string_view text) {
  std::vector<std::string> parts;
  // A final NUL adds no empty part: "a\0b\0" gives a and b, while "a\0\0b" keeps an empty middle
  // part; empty text gives none.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\0', start);
    if (end == std::string_view::npos) end = text.size();
    parts.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

}  // namespace tessaryn::text
