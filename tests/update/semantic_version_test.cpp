/*
 * Checks semantic version parsing and precedence through compare, which parses both texts and
 * orders them with compare_precedence. The ordering test walks adjacent pairs in both directions,
 * and each refusal must give the exact error that quotes its input.
 */
#include "update/semantic_version.hpp"

#include <gtest/gtest.h>

namespace tessaryn::update {
namespace {

// Both texts must parse; a failed parse is reported before the comparison.
std::strong_ordering compare(const char* left, const char* right) {
  auto a = parse_semantic_version(left);
  auto b = parse_semantic_version(right);
  EXPECT_TRUE(a && b) << left << " " << right;
  return compare_precedence(*a, *b);
}

TEST(SemanticVersion, orders_by_precedence_including_pre_release_identifiers) {
  // Each version ranks below the next one.
  const char* ascending[] = {"0.1.9",         "0.2.0-alpha",
                             "0.2.0-alpha.1", "0.2.0-alpha.beta",
                             "0.2.0-beta",    "0.2.0-beta.2",
                             "0.2.0-beta.11", "0.2.0-rc.1",
                             "0.2.0",         "0.2.1",
                             "0.10.0",        "1.0.0",
                             "10.0.0",        "18446744073709551615.0.0"};
  // Numeric identifiers compare as numbers (beta.2 < beta.11, 0.2.1 < 0.10.0), a numeric
  // identifier ranks below a word (alpha.1 < alpha.beta), and a release ranks above its
  // pre-releases; the last entry is the largest 64-bit unsigned value.
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    EXPECT_EQ(compare(ascending[i], ascending[i + 1]), std::strong_ordering::less)
        << ascending[i] << " < " << ascending[i + 1];
    EXPECT_EQ(compare(ascending[i + 1], ascending[i]), std::strong_ordering::greater)
        << ascending[i + 1] << " > " << ascending[i];
  }
}

TEST(SemanticVersion, ignores_build_metadata) {
  EXPECT_EQ(compare("0.2.0+build.7", "0.2.0"), std::strong_ordering::equal);
  EXPECT_EQ(compare("0.2.0-rc.1+x", "0.2.0-rc.1+y"), std::strong_ordering::equal);
}

TEST(SemanticVersion, refuses_what_is_not_a_semantic_version) {
  // 18446744073709551616 is one past the 64-bit range, so overflow is refused; leading zeros,
  // empty identifiers and surrounding spaces are refused too.
  for (const char* text :
       {"", "0.2", "0.2.0.1", "v0.2.0", "00.2.0", "0.02.0", "0.2.0-", "0.2.0-rc..1", "0.2.0-01",
        "0.2.0+", "0.2.0-rc!", " 0.2.0", "0.2.0 ", "-1.2.0", "18446744073709551616.0.0", "1.2.x"}) {
    auto parsed = parse_semantic_version(text);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error(), "\"" + std::string(text) + "\" is not a semantic version");
  }
}

}  // namespace
}  // namespace tessaryn::update
