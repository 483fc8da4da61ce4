/*
 * Encodes bytes as standard base64 with = padding, three input bytes to four characters, so an
 * empty input gives an empty string.
 */
#pragma once
// Standard base64 with padding, to build what the configuration and a manifest carry.

#include <string>
#include <string_view>

namespace tessaryn::update::testing {

inline std::string base64_encode(std::string_view bytes) {
  constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Each group packs up to three bytes into 24 bits; a missing byte leaves zeros and its
    // character becomes '='. For "M" (0x4D) the value is 0x4D0000, giving "TQ==".
    unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 2]);
    text += alphabet[(value >> 18) & 63];
    text += alphabet[(value >> 12) & 63];
    text += i + 1 < bytes.size() ? alphabet[(value >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? alphabet[value & 63] : '=';
  }
  return text;
}

}  // namespace tessaryn::update::testing
