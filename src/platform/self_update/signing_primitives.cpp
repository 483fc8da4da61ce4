/*
 * Wraps libsodium for release checks: strict base64 decoding, an unkeyed 64-byte BLAKE2b hash, and
 * detached Ed25519 verification.
 */
#include "platform/self_update/signing_primitives.hpp"

#include <sodium.h>

namespace tessaryn::platform {
std::optional<Bytes> decode_base64(std::string_view text) {
  // Every 4 characters decode to at most 3 bytes, and the extra 3 cover a length that is not a
  // multiple of 4. For example, 10 characters reserve 9 bytes; resize then keeps only the bytes
  // decoded.
  Bytes decoded(text.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(decoded.data(), decoded.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  decoded.resize(length);
  return decoded;
}

std::array<unsigned char, 64> blake2b_512(ByteView message) {
  std::array<unsigned char, 64> digest{};
  crypto_generichash(digest.data(), digest.size(), message.data(), message.size(), nullptr, 0);
  return digest;
}

bool verify_ed25519(std::span<const unsigned char, 64> signature, ByteView message,
                    std::span<const unsigned char, 32> public_key) {
  // Safe from any thread and any number of times; a library that cannot start verifies nothing.
  if (sodium_init() < 0) return false;
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     public_key.data()) == 0;
}

}  // namespace tessaryn::platform
