/*
 * Hashes the bytes with libsodium's SHA-256, encodes the 32-byte digest as padded base64, and
 * wraps it in the quoted "sha256-" form used as a Content-Security-Policy hash source.
 */
#include "embedding/digest.hpp"

#include <sodium.h>

#include <array>
#include <cstdlib>

namespace tessaryn::tools {

std::string sha256_source(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  // The encoded-length macro counts the terminating NUL, so text.data() can be read as a C string.
  std::array<char,
             sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)>
      text{};
  sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(text.data()) + "'";
}

}  // namespace tessaryn::tools
