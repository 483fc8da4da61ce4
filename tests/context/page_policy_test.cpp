/*
 * Exercises complete_page_policy, which swaps nonce placeholders in a page body for fresh numbers
 * and adds the matching nonces, file digests and page digests to the policy. A NonceSource that
 * counts from one makes every nonce predictable, so whole bodies and policies can be compared as
 * strings.
 */
#include "context/page_policy.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tessaryn::context {
namespace {

// Hands out 1, 2, 3, ... so every nonce is known and distinct.
NonceSource counting_nonces() {
  // The counter lives inside the lambda, so each call to counting_nonces starts again at 1, and
  // each copy of a returned source counts on its own.
  return [next = std::uint64_t{0}]() mutable -> std::expected<std::uint64_t, std::string> {
    return ++next;
  };
}

constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self' 'sha256-page1'; style-src 'self' 'unsafe-inline'; "
    "object-src 'none'";
const std::vector<std::string_view> kScriptDigests = {"'sha256-fileA'", "'sha256-fileB'"};
const std::vector<std::string_view> kPageDigests = {"'sha256-page1'", "'sha256-page2'"};

// Placeholders are numbered in body order: the style placeholder comes first and gets 1, the
// script placeholder gets 2. Script-src then receives its nonce, the file digests and the page
// digests in that order, even though 'sha256-page1' is already listed.
TEST(PagePolicy, appends_nonces_then_file_digests_then_page_digests) {
  const auto page = complete_page_policy(
      kPolicy, "<style nonce=\"__STYLE_NONCE__\"></style><script nonce=\"__SCRIPT_NONCE__\">",
      kScriptDigests, kPageDigests, counting_nonces());
  ASSERT_TRUE(page) << page.error();
  EXPECT_EQ(page->body, "<style nonce=\"1\"></style><script nonce=\"2\">");
  EXPECT_EQ(page->policy,
            "default-src 'self'; "
            "script-src 'self' 'sha256-page1' 'nonce-2' 'sha256-fileA' 'sha256-fileB' "
            "'sha256-page1' 'sha256-page2'; "
            "style-src 'self' 'unsafe-inline' 'nonce-1'; object-src 'none'");
}

// Three style placeholders, two of them directly adjacent, give "1 23". Because the directive
// lacks 'self', it is added ahead of the nonces, and no script-src appears since there are no
// script nonces or digests.
TEST(PagePolicy, every_placeholder_gets_its_own_nonce) {
  const auto page = complete_page_policy("style-src 'unsafe-inline'",
                                         "__STYLE_NONCE__ __STYLE_NONCE____STYLE_NONCE__", {}, {},
                                         counting_nonces());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "1 23");
  EXPECT_EQ(page->policy, "style-src 'unsafe-inline' 'self' 'nonce-1' 'nonce-2' 'nonce-3'");
}

TEST(PagePolicy, adds_a_missing_script_directive_with_self) {
  const auto page =
      complete_page_policy("default-src 'none'", "<p>", kScriptDigests, {}, counting_nonces());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->policy, "default-src 'none'; script-src 'self' 'sha256-fileA' 'sha256-fileB'");
}

// With nothing to add, the policy is still normalised: surrounding blanks are trimmed, runs of
// blanks collapse, and empty or trailing ";" segments are dropped.
TEST(PagePolicy, leaves_the_policy_alone_without_nonces_or_digests) {
  const auto page = complete_page_policy(" default-src  'self' ;; img-src https:; ", "<p>", {}, {},
                                         counting_nonces());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->policy, "default-src 'self'; img-src https:");
  EXPECT_EQ(page->body, "<p>");
}

// The source's error text is passed through unchanged as the page's error.
TEST(PagePolicy, a_failing_random_source_fails_the_page) {
  const NonceSource broken = []() -> std::expected<std::uint64_t, std::string> {
    return std::unexpected(std::string("no entropy"));
  };
  const auto page = complete_page_policy(kPolicy, "__STYLE_NONCE__", {}, {}, broken);
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "no entropy");
}

}  // namespace
}  // namespace tessaryn::context
