/*
 * Writes raw bytes as C++ source text, either as an escaped, quoted string_view literal or as a
 * comma list of decimal byte values for an array initialiser.
 */
#include "embedding/cpp_literals.hpp"

#include <cstdio>

namespace tessaryn::tools {

std::string string_literal(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      out += c;
    } else {
      // Always three digits, so a following digit cannot extend the escape.
      char escape[5];
      // For example, byte 10 becomes "\012" and byte 0x80 becomes "\200".
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
    }
  }
  return out + "\"sv";
}

std::string byte_initialiser(std::string_view bytes) {
  // A single zero keeps the initialiser non-empty, as the header promises.
  if (bytes.empty()) return "0";
  std::string out;
  out.reserve(bytes.size() * 4);
  std::size_t column = 0;
  for (const char c : bytes) {
    out += std::to_string(static_cast<unsigned char>(c));
    out += ',';
    // Every 32 values a line break is added, and the trailing comma after the last value is legal
    // in a brace initialiser.
    if (++column % 32 == 0) out += '\n';
  }
  return out;
}

}  // namespace tessaryn::tools
