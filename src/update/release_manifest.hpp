#pragma once
// The release manifest that the maker's release server publishes, and the choice of this
// platform's release from it.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "update/semantic_version.hpp"

namespace tessaryn::update {

struct ReleaseEntry {
  std::string url;        // where the package is, https only
  std::string signature;  // base64 of a minisign signature file
};

struct ReleaseManifest {
  std::string version_text;
  SemanticVersion version;
  // Keyed by target; nullopt when the manifest serves one target through its top-level members.
  std::optional<std::map<std::string, std::optional<ReleaseEntry>, std::less<>>> platforms;
  std::optional<ReleaseEntry> single_target;
};

// The targets this build installs, most specific first: operating system, architecture and
// package kind (the bare executable), then operating system and architecture.
inline constexpr std::string_view kReleaseTargets[] = {"linux-x86_64-bin", "linux-x86_64"};

// The trusted comment that the release tool signs with a package of `version` for this build's
// target: "tessaryn", the version and the target, separated by blanks.
std::string release_trusted_comment(std::string_view version);

std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view body);

// This platform's entry; fails when there is none or its package is not served over https.
std::expected<ReleaseEntry, std::string> select_release_entry(const ReleaseManifest& manifest);

// Only https may carry what the updater fetches.
bool is_https_url(std::string_view url);

}  // namespace tessaryn::update
