#pragma once
// minisign public keys and signatures, each given as the base64 of its whole file, and the check
// of a signature as minisign itself makes it.

#include <array>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tessaryn::update {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

enum class MinisignAlgorithm {
  kPlain,      // "Ed": the signature covers the file itself
  kPrehashed,  // "ED": the signature covers the file's BLAKE2b-512 digest
};

struct MinisignSignature {
  MinisignAlgorithm algorithm = MinisignAlgorithm::kPrehashed;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};  // over signature + trusted comment
};

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64);
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view base64);

// Succeeds only when the key ids match, the signature covers `content` and the global signature
// covers the signature and its trusted comment.
std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 std::span<const unsigned char> content);

}  // namespace tessaryn::update
