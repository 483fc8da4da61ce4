/*
 * Completes a page's Content-Security-Policy in steps. It parses the configured policy into
 * directives, then replaces the nonce placeholders in the page body with fresh numbers. It adds
 * those nonces, and the digests, as sources and formats the result. complete_page_policy drives
 * these steps in that order. If the nonce source fails, the whole call returns that error and no
 * page.
 */
#include "context/page_policy.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace tessaryn::context {
namespace {

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Splits on the listed whitespace, so runs of blanks give no empty words. On the last word, end is
// npos, substr takes the rest, and the loop stops.
std::vector<std::string> split_blanks(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while ((start = text.find_first_not_of(" \t\n\r\f", start)) != std::string_view::npos) {
    const std::size_t end = text.find_first_of(" \t\n\r\f", start);
    words.emplace_back(text.substr(start, end - start));
    start = end;
  }
  return words;
}

// Empty segments, as in "a; ;b" or after a trailing ";", are skipped, and an empty policy gives no
// directives. Example: "default-src 'self'; img-src *" gives two directives with one source each.
// Repeated names stay as separate entries.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  std::size_t start = 0;
  while (start <= policy.size()) {
    const std::size_t end = policy.find(';', start);
    std::vector<std::string> words = split_blanks(policy.substr(start, end - start));
    if (!words.empty()) {
      Directive directive{std::move(words.front()), {}};
      directive.sources.assign(std::make_move_iterator(words.begin() + 1),
                               std::make_move_iterator(words.end()));
      directives.push_back(std::move(directive));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return directives;
}

// Rejoins with "; " and single spaces, so the output spacing never depends on the configured text.
std::string format_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const Directive& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const std::string& source : directive.sources) out += " " + source;
  }
  return out;
}

// Extends the first directive with that name, or appends a new one at the end. 'self' is added
// only if absent. The returned reference is invalidated by the next push onto directives, so
// callers must finish with one before asking for another.
Directive& directive_with_self(std::vector<Directive>& directives, std::string_view name) {
  auto it = std::ranges::find(directives, name, &Directive::name);
  if (it == directives.end()) {
    directives.push_back(Directive{std::string(name), {}});
    it = directives.end() - 1;
  }
  if (std::ranges::find(it->sources, "'self'") == it->sources.end()) {
    it->sources.emplace_back("'self'");
  }
  return *it;
}

// Decimal, matching the text written into the page body.
std::string nonce_source(std::uint64_t nonce) { return "'nonce-" + std::to_string(nonce) + "'"; }

// Replaces each occurrence of `placeholder` with its own fresh nonce.
std::expected<std::vector<std::uint64_t>, std::string> replace_placeholders(
    std::string& page, std::string_view placeholder, const NonceSource& nonces) {
  // Scanning resumes after the inserted number. Example: "a __STYLE_NONCE__ b" with nonce 42
  // becomes "a 42 b" and yields {42}.
  std::vector<std::uint64_t> made;
  std::size_t at = 0;
  while ((at = page.find(placeholder, at)) != std::string::npos) {
    const auto nonce = nonces();
    // A failure leaves page partly replaced; the caller drops it by returning the error.
    if (!nonce) return std::unexpected(nonce.error());
    const std::string text = std::to_string(*nonce);
    page.replace(at, placeholder.size(), text);
    at += text.size();
    made.push_back(*nonce);
  }
  return made;
}

}  // namespace

std::expected<CompletedPage, std::string> complete_page_policy(
    std::string_view configured_policy, std::string_view page,
    std::span<const std::string_view> script_digests,
    std::span<const std::string_view> page_digests, const NonceSource& nonces) {
  std::vector<Directive> directives = parse_policy(configured_policy);
  CompletedPage completed{std::string(page), {}};

  const auto style_nonces = replace_placeholders(completed.body, kStyleNoncePlaceholder, nonces);
  if (!style_nonces) return std::unexpected(style_nonces.error());
  const auto script_nonces = replace_placeholders(completed.body, kScriptNoncePlaceholder, nonces);
  if (!script_nonces) return std::unexpected(script_nonces.error());

  // script-src is touched only when there is something to add; otherwise the configured
  // script-src, if any, stays as it was.
  if (!script_nonces->empty() || !script_digests.empty() || !page_digests.empty()) {
    Directive& script_src = directive_with_self(directives, "script-src");
    for (std::uint64_t nonce : *script_nonces) script_src.sources.push_back(nonce_source(nonce));
    script_src.sources.insert(script_src.sources.end(), script_digests.begin(),
                              script_digests.end());
    script_src.sources.insert(script_src.sources.end(), page_digests.begin(), page_digests.end());
  }
  // style-src likewise changes only when the page had style placeholders.
  if (!style_nonces->empty()) {
    Directive& style_src = directive_with_self(directives, "style-src");
    for (std::uint64_t nonce : *style_nonces) style_src.sources.push_back(nonce_source(nonce));
  }
  completed.policy = format_policy(directives);
  return completed;
}

}  // namespace tessaryn::context
