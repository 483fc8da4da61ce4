/*
 * Checks minisign key and signature parsing and verification against output of the real minisign
 * tool, made by the support helpers. One scratch directory, two generated keys and a package of
 * 100015 bytes are created in SetUpTestSuite and shared by every test until TearDownTestSuite
 * deletes them. Keys and signatures travel as base64 text, as the configuration and manifest carry
 * them, and the helpers decode a signature into lines, swap one and re-encode it to build damaged
 * cases. Parse errors are compared by their whole text, verification errors by their start.
 */
#include "update/minisign.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/self_update/signing_primitives.hpp"
#include "support/test_files.hpp"

namespace tessaryn::update {
namespace {

using testing::MinisignMode;

// The span points into the string's own buffer, so it is valid only while `text` lives unchanged.
std::span<const unsigned char> bytes_of(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// Chains the three steps the updater takes and returns the first error met, so a case fails with
// one message whichever step refuses it.
std::expected<void, std::string> verify(const std::string& pubkey, const std::string& signature,
                                        const std::string& content) {
  auto key = parse_minisign_public_key(pubkey);
  if (!key) return std::unexpected(key.error());
  auto parsed = parse_minisign_signature(signature);
  if (!parsed) return std::unexpected(parsed.error());
  return verify_minisign(*key, *parsed, bytes_of(content));
}

// Expects valid base64. Splitting with getline drops each newline and adds no empty entry after a
// final one, so a four-line file gives four entries.
std::vector<std::string> signature_file_lines(const std::string& base64) {
  auto bytes = platform::decode_base64(base64);
  std::istringstream file(std::string(bytes->begin(), bytes->end()));
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// Replaces line `index` (0-based) of the signature file inside its base64 form.
std::string with_signature_line(const std::string& signature, size_t index,
                                const std::string& line) {
  auto decoded = signature_file_lines(signature);
  // at() throws std::out_of_range for a line past the end instead of adding one.
  decoded.at(index) = line;
  std::string file;
  for (const std::string& each : decoded) file += each + "\n";
  return testing::base64_encode(file);
}

class Minisign : public ::testing::Test {
 protected:
  // Built once and shared by all tests; teardown deletes the keys before the directory their files
  // were generated in.
  static void SetUpTestSuite() {
    dir_ = new testing::ScratchDir;
    key_ = new testing::MinisignKey(testing::generate_minisign_key(dir_->path(), "maker"));
    other_key_ = new testing::MinisignKey(testing::generate_minisign_key(dir_->path(), "other"));
    package_ = dir_->path() / "tessaryn";
    std::string content =
        "\x7f"
        "ELF new program";
    // With the 15 leading bytes this makes 100015 bytes, so a flipped middle byte sits far from
    // either end of the file.
    content += std::string(100000, '\x5a');
    testing::write_file(package_, content);
  }
  static void TearDownTestSuite() {
    delete other_key_;
    delete key_;
    delete dir_;
  }

  static inline testing::ScratchDir* dir_ = nullptr;
  static inline testing::MinisignKey* key_ = nullptr;
  static inline testing::MinisignKey* other_key_ = nullptr;
  static inline std::filesystem::path package_;
};

TEST_F(Minisign, accepts_signatures_of_the_real_tool_in_both_algorithms) {
  // Legacy mode must parse as kPlain and prehashed as kPrehashed, each with the trusted comment
  // the signing helper writes.
  for (MinisignMode mode : {MinisignMode::kPrehashed, MinisignMode::kLegacy}) {
    std::string signature = testing::sign_with_minisign(*key_, package_, mode);
    auto parsed = parse_minisign_signature(signature);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->algorithm, mode == MinisignMode::kLegacy ? MinisignAlgorithm::kPlain
                                                               : MinisignAlgorithm::kPrehashed);
    EXPECT_EQ(parsed->trusted_comment, "tessaryn test release");
    auto verified = verify(key_->pubkey_setting(), signature, testing::read_file(package_));
    EXPECT_TRUE(verified) << verified.error();
  }
}

TEST_F(Minisign, refuses_a_changed_package_another_key_and_a_changed_trusted_comment) {
  const std::string content = testing::read_file(package_);
  std::string changed = content;
  // Flipping the low bit keeps the size, so only the signature check over the contents can catch
  // this change.
  changed[changed.size() / 2] ^= 0x01;
  for (MinisignMode mode : {MinisignMode::kPrehashed, MinisignMode::kLegacy}) {
    std::string signature = testing::sign_with_minisign(*key_, package_, mode);
    std::string by_other = testing::sign_with_minisign(*other_key_, package_, mode);
    struct Case {
      std::string signature;
      std::string content;
      std::string error_start;
    };
    const Case cases[] = {
        {signature, changed, "the signature does not match the package"},
        {signature, content.substr(0, content.size() - 1),
         "the signature does not match the package"},
        {by_other, content, "the signature was made with another key (key id "},
        {with_signature_line(signature, 2, "trusted comment: tessaryn 9.9.9"), content,
         "the signature's trusted comment does not match its global signature"},
    };
    for (const Case& c : cases) {
      auto verified = verify(key_->pubkey_setting(), c.signature, c.content);
      ASSERT_FALSE(verified) << c.error_start;
      EXPECT_TRUE(verified.error().starts_with(c.error_start)) << verified.error();
    }
  }
}

TEST_F(Minisign, refuses_malformed_signatures_with_a_clear_text) {
  std::string signature = testing::sign_with_minisign(*key_, package_, MinisignMode::kPrehashed);
  auto lines = signature_file_lines(signature);
  std::string signature_line = lines[1];
  std::string global_line = lines[3];
  struct Case {
    std::string signature;
    std::string error;
  };
  // signature.size() / 2 / 4 * 4 rounds half the length down to a multiple of four: for 400
  // characters that gives 200, so a cut at 199 is broken base64 while a cut at 200 is valid base64
  // of a truncated file. A trailing newline is not base64 either.
  const Case cases[] = {
      {"", "the signature is not a minisign signature"},
      {"not base64!", "the signature is not valid base64"},
      {signature.substr(0, signature.size() / 2 / 4 * 4 - 1), "the signature is not valid base64"},
      {signature.substr(0, signature.size() / 2 / 4 * 4),
       "the signature is not a minisign signature"},
      {signature + "\n", "the signature is not valid base64"},
      {with_signature_line(signature, 0, "comment: x"),
       "the signature is not a minisign signature"},
      {with_signature_line(signature, 1, signature_line.substr(0, 40)),
       "the signature's signature line is malformed"},
      {with_signature_line(signature, 1, testing::base64_encode("Xx" + std::string(72, 'a'))),
       "the signature uses an unknown signature algorithm"},
      {with_signature_line(signature, 3, global_line.substr(4)),
       "the signature's global signature line is malformed"},
      {with_signature_line(signature, 2, "untrusted comment: x"),
       "the signature is not a minisign signature"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_minisign_signature(c.signature);
    ASSERT_FALSE(parsed) << c.error;
    EXPECT_EQ(parsed.error(), c.error);
  }
}

TEST_F(Minisign, refuses_malformed_public_keys_with_a_clear_text) {
  // The first line of the key file is its comment; the 56 characters after it are taken as the key
  // line.
  std::string file = testing::read_file(key_->public_key_file);
  std::string comment = file.substr(0, file.find('\n'));
  std::string key_line = file.substr(file.find('\n') + 1, 56);
  struct Case {
    std::string pubkey;
    std::string error;
  };
  // Each case is base64, as the configuration holds keys, so all but the first reach the checks
  // made after decoding.
  const Case cases[] = {
      {"RWQ=====", "the public key is not valid base64"},
      {testing::base64_encode(comment), "the public key is not a minisign public key"},
      {testing::base64_encode("untrusted comment: k\n" + key_line.substr(0, 52) + "\n"),
       "the public key's key line is malformed"},
      {testing::base64_encode("untrusted comment: k\n" +
                              testing::base64_encode("ED" + std::string(40, 'k')) + "\n"),
       "the public key is for an unknown signature algorithm"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_minisign_public_key(c.pubkey);
    ASSERT_FALSE(parsed) << c.error;
    EXPECT_EQ(parsed.error(), c.error);
  }
}

// Parses the updater key from the host configuration the build names, so a damaged key there fails
// this test.
TEST(MinisignConfiguration, the_configured_maker_key_is_a_minisign_public_key) {
  auto config = nlohmann::json::parse(testing::read_file(TESSARYN_HOST_CONFIG));
  auto key = parse_minisign_public_key(config["plugins"]["updater"]["pubkey"].get<std::string>());
  EXPECT_TRUE(key) << key.error();
}

}  // namespace
}  // namespace tessaryn::update
