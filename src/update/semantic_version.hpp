#pragma once
// Semantic versions (semver.org 2.0.0) and their precedence.

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaryn::update {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Numeric identifiers compare as numbers and rank below alphanumeric ones.
  std::vector<std::variant<std::uint64_t, std::string>> pre_release;
  // Build metadata does not take part in precedence and is not kept.
};

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// Precedence: a version with a pre-release ranks below the same version without one.
std::strong_ordering compare_precedence(const SemanticVersion& left, const SemanticVersion& right);

}  // namespace tessaryn::update
