#pragma once
// The few cryptographic primitives that checking a release signature needs.

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace tessaryn::platform {

using Bytes = std::vector<unsigned char>;
using ByteView = std::span<const unsigned char>;

// Standard base64 with padding; anything else (blanks, line breaks, other alphabets) is refused.
std::optional<Bytes> decode_base64(std::string_view text);

std::array<unsigned char, 64> blake2b_512(ByteView message);

bool verify_ed25519(std::span<const unsigned char, 64> signature, ByteView message,
                    std::span<const unsigned char, 32> public_key);

}  // namespace tessaryn::platform
