/*
 * Parses version text into a SemanticVersion and ranks two versions by precedence. Parsing splits
 * off build metadata at the first '+', then a pre-release at the first '-' of what is left, and
 * reads the rest as exactly three dot-separated numbers. The helpers in the unnamed namespace
 * check identifiers and numbers. Build metadata is checked but then dropped, so it never affects
 * compare_precedence.
 */
#include "update/semantic_version.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace tessaryn::update {
namespace {

// Identifier characters are ASCII letters, digits and the hyphen only. Dots separate identifiers,
// so they never reach this check.
bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part: digits, no leading zero, fits 64 bits.
bool parse_number(std::string_view text, std::uint64_t& value) {
  // Leading zeros are refused, so "01" fails while "0" passes. from_chars then reports
  // out_of_range for values above 2^64-1, such as "18446744073709551616".
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size();
}

std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t dot = text.find('.', start);
    // Every dot yields a part, so "1..2" gives "1", "" and "2", and an empty text gives one empty
    // part. Callers rely on these empty parts to refuse the text.
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool valid_identifiers(std::string_view text) {
  for (std::string_view part : split_dots(text)) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return false;
  }
  return true;
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  auto refuse = [&] {
    return std::unexpected("\"" + std::string(text) + "\" is not a semantic version");
  };
  std::string_view rest = text;
  std::string_view build;
  if (size_t plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (!valid_identifiers(build)) return refuse();
  }
  std::string_view pre_release;
  bool has_pre_release = false;
  // This search runs only after the '+' split, so a hyphen inside build metadata is never read as
  // a pre-release. The first hyphen starts the pre-release, and later hyphens belong to its
  // identifiers, as in "1.0.0-rc-2".
  if (size_t dash = rest.find('-'); dash != std::string_view::npos) {
    pre_release = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre_release = true;
    if (!valid_identifiers(pre_release)) return refuse();
  }
  std::vector<std::string_view> core = split_dots(rest);
  SemanticVersion version;
  if (core.size() != 3 || !parse_number(core[0], version.major) ||
      !parse_number(core[1], version.minor) || !parse_number(core[2], version.patch)) {
    return refuse();
  }
  if (has_pre_release) {
    for (std::string_view part : split_dots(pre_release)) {
      // All-digit identifiers are stored as numbers, so "01" is refused here. Mixed identifiers
      // such as "0a" stay text.
      if (all_digits(part)) {
        std::uint64_t number = 0;
        if (!parse_number(part, number)) return refuse();
        version.pre_release.emplace_back(number);
      } else {
        version.pre_release.emplace_back(std::string(part));
      }
    }
  }
  return version;
}

std::strong_ordering compare_precedence(const SemanticVersion& left, const SemanticVersion& right) {
  if (auto order = std::tie(left.major, left.minor, left.patch) <=>
                   std::tie(right.major, right.minor, right.patch);
      order != 0) {
    return order;
  }
  // When the cores are equal, the side without a pre-release ranks higher: 1.0.0 > 1.0.0-rc.1.
  if (left.pre_release.empty() != right.pre_release.empty()) {
    return left.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  // variant's ordering ranks the number alternative below the text one, as precedence wants.
  return std::lexicographical_compare_three_way(left.pre_release.begin(), left.pre_release.end(),
                                                right.pre_release.begin(), right.pre_release.end());
}

}  // namespace tessaryn::update
