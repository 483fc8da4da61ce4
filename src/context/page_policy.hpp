#pragma once
// Completion of the configured content-security policy for one served page: fresh nonces
// for its placeholders and the digests of the scripts it may run.

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace tessaryn::context {

inline constexpr std::string_view kStyleNoncePlaceholder = "__STYLE_NONCE__";
inline constexpr std::string_view kScriptNoncePlaceholder = "__SCRIPT_NONCE__";

// Asked once per placeholder occurrence; the page server's draws from a cryptographic source.
using NonceSource = std::function<std::expected<std::uint64_t, std::string>()>;

struct CompletedPage {
  std::string body;    // the page with every placeholder replaced by its nonce
  std::string policy;  // the value of its Content-Security-Policy header
};

// "script-src" gains "'self'", one "'nonce-N'" per script placeholder, `script_digests`,
// then `page_digests`; "style-src" gains "'self'" and one "'nonce-N'" per style placeholder.
std::expected<CompletedPage, std::string> complete_page_policy(
    std::string_view configured_policy, std::string_view page,
    std::span<const std::string_view> script_digests,
    std::span<const std::string_view> page_digests, const NonceSource& nonces);

}  // namespace tessaryn::context
