/*
 * Parses minisign key and signature files, each given as the base64 of the whole file, and checks
 * a signature against content. Both parsers decode the outer base64, split the text into lines,
 * then decode the base64 payload lines into fixed-size fields. verify_minisign then compares the
 * key ids, checks the Ed25519 signature over the content or its BLAKE2b-512 digest, and checks the
 * global signature over the signature plus the trusted comment.
 */
#include "update/minisign.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/self_update/signing_primitives.hpp"

namespace tessaryn::update {
namespace {

constexpr std::string_view kUntrustedCommentPrefix = "untrusted comment:";
constexpr std::string_view kTrustedCommentPrefix = "trusted comment: ";
constexpr std::string_view kPlainAlgorithm = "Ed";
constexpr std::string_view kPrehashedAlgorithm = "ED";

// The file's lines without their line ends (minisign writes "\n"; "\r\n" is accepted too).
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // Stops once the text is empty, so a final newline adds no empty line and an empty file has
  // none.
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string> decode_file(std::string_view base64) {
  auto bytes = platform::decode_base64(base64);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

std::string_view algorithm_of(const std::vector<unsigned char>& bytes) {
  // Reads the first two bytes; each caller checks the size before calling it.
  return {reinterpret_cast<const char*>(bytes.data()), 2};
}

std::string hex(std::span<const unsigned char> bytes) {
  constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  // minisign prints a key id as a little-endian number.
  for (auto it = bytes.rbegin(); it != bytes.rend(); ++it) {
    text += digits[*it >> 4];
    text += digits[*it & 0xF];
  }
  return text;
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64) {
  auto file = decode_file(base64);
  if (!file) return std::unexpected("the public key is not valid base64");
  std::vector<std::string_view> lines = split_lines(*file);
  // Only the first two lines are read, and the comment after the prefix is not checked.
  if (lines.size() < 2 || !lines[0].starts_with(kUntrustedCommentPrefix)) {
    return std::unexpected("the public key is not a minisign public key");
  }
  auto bytes = platform::decode_base64(lines[1]);
  // Key line: 2 algorithm bytes, an 8-byte key id, then a 32-byte Ed25519 key.
  if (!bytes || bytes->size() != 2 + 8 + 32) {
    return std::unexpected("the public key's key line is malformed");
  }
  // Keys accept only Ed; a prehashed signature is still checked with such a key.
  if (algorithm_of(*bytes) != kPlainAlgorithm) {
    return std::unexpected("the public key is for an unknown signature algorithm");
  }
  MinisignPublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view base64) {
  auto file = decode_file(base64);
  if (!file) return std::unexpected("the signature is not valid base64");
  std::vector<std::string_view> lines = split_lines(*file);
  // Lines are the untrusted comment, the signature payload, the trusted comment and the global
  // signature; any further lines are ignored.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedCommentPrefix) ||
      !lines[2].starts_with(kTrustedCommentPrefix)) {
    return std::unexpected("the signature is not a minisign signature");
  }
  auto bytes = platform::decode_base64(lines[1]);
  // 2 algorithm bytes, an 8-byte key id, then a 64-byte signature.
  if (!bytes || bytes->size() != 2 + 8 + 64) {
    return std::unexpected("the signature's signature line is malformed");
  }
  MinisignSignature signature;
  if (std::string_view algorithm = algorithm_of(*bytes); algorithm == kPlainAlgorithm) {
    signature.algorithm = MinisignAlgorithm::kPlain;
  } else if (algorithm == kPrehashedAlgorithm) {
    signature.algorithm = MinisignAlgorithm::kPrehashed;
  } else {
    return std::unexpected("the signature uses an unknown signature algorithm");
  }
  std::copy_n(bytes->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(bytes->begin() + 10, 64, signature.signature.begin());
  // Kept verbatim after the prefix; a trailing \r was already removed by split_lines.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedCommentPrefix.size()));
  auto global = platform::decode_base64(lines[3]);
  if (!global || global->size() != 64) {
    return std::unexpected("the signature's global signature line is malformed");
  }
  std::copy_n(global->begin(), 64, signature.global_signature.begin());
  return signature;
}

std::expected<void, std::string> verify_minisign(const MinisignPublicKey& key,
                                                 const MinisignSignature& signature,
                                                 std::span<const unsigned char> content) {
  // Checked first, so a wrong key is reported with both ids rather than as a bad signature.
  if (signature.key_id != key.key_id) {
    return std::unexpected("the signature was made with another key (key id " +
                           hex(signature.key_id) + ", expected " + hex(key.key_id) + ")");
  }
  std::array<unsigned char, 64> digest{};
  std::span<const unsigned char> signed_bytes = content;
  // For ED the signed message is the 64-byte BLAKE2b-512 digest; signed_bytes points into digest,
  // which is why digest is declared outside the branch.
  if (signature.algorithm == MinisignAlgorithm::kPrehashed) {
    digest = platform::blake2b_512(content);
    signed_bytes = digest;
  }
  if (!platform::verify_ed25519(signature.signature, signed_bytes, key.key)) {
    return std::unexpected("the signature does not match the package");
  }
  // The global message is the 64 signature bytes followed by the trusted comment bytes, with
  // nothing between them.
  std::vector<unsigned char> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (!platform::verify_ed25519(signature.global_signature, global_message, key.key)) {
    return std::unexpected("the signature's trusted comment does not match its global signature");
  }
  return {};
}

}  // namespace tessaryn::update
