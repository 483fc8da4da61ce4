/*
 * Reads a JSON release manifest and picks the package entry for this build. parse_release_manifest
 * takes a version and either a platforms object of per-target entries or one top-level url and
 * signature. select_release_entry then picks an entry in kReleaseTargets order and requires an
 * https url.
 */
#include "update/release_manifest.hpp"

#include <nlohmann/json.hpp>

namespace tessaryn::update {
namespace {

using nlohmann::json;

// An entry needs string url and signature fields; other fields are ignored, and anything else
// gives none.
std::optional<ReleaseEntry> read_entry(const json& object) {
  if (!object.is_object()) return std::nullopt;
  auto url = object.find("url");
  auto signature = object.find("signature");
  if (url == object.end() || signature == object.end() || !url->is_string() ||
      !signature->is_string()) {
    return std::nullopt;
  }
  return ReleaseEntry{url->get<std::string>(), signature->get<std::string>()};
}

}  // namespace

std::string release_trusted_comment(std::string_view version) {
  // Version 1.2.3 gives "tessaryn 1.2.3 " followed by the first release target.
  return "tessaryn " + std::string(version) + " " + std::string(kReleaseTargets[0]);
}

bool is_https_url(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

std::expected<ReleaseManifest, std::string> parse_release_manifest(std::string_view body) {
  // With exceptions off, bad JSON comes back as a discarded value.
  json document = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return std::unexpected("the release manifest is not valid JSON");
  if (!document.is_object()) return std::unexpected("the release manifest is not a JSON object");

  auto version = document.find("version");
  if (version == document.end() || !version->is_string()) {
    return std::unexpected("the release manifest has no version");
  }
  ReleaseManifest manifest;
  manifest.version_text = version->get<std::string>();
  auto parsed = parse_semantic_version(manifest.version_text);
  if (!parsed) return std::unexpected("the release manifest's version " + parsed.error());
  manifest.version = std::move(*parsed);

  if (auto platforms = document.find("platforms"); platforms != document.end()) {
    if (!platforms->is_object()) {
      return std::unexpected("the release manifest's platforms are not a JSON object");
    }
    manifest.platforms.emplace();
    for (const auto& [target, entry] : platforms->items()) {
      // A malformed entry is kept as none, so a target that is present but broken still counts as
      // found.
      manifest.platforms->emplace(target, read_entry(entry));
    }
  } else {
    // Without platforms, the top-level object itself is read as the single entry.
    manifest.single_target = read_entry(document);
  }
  return manifest;
}

std::expected<ReleaseEntry, std::string> select_release_entry(const ReleaseManifest& manifest) {
  std::optional<ReleaseEntry> entry;
  std::string where = "the release manifest";
  if (manifest.platforms) {
    auto found = manifest.platforms->end();
    // Earlier targets win: the first of kReleaseTargets present in the object is taken.
    for (std::string_view target : kReleaseTargets) {
      found = manifest.platforms->find(target);
      if (found != manifest.platforms->end()) break;
    }
    if (found == manifest.platforms->end()) {
      return std::unexpected("the release manifest has no release for " +
                             std::string(kReleaseTargets[0]) + " or " +
                             std::string(kReleaseTargets[1]));
    }
    // A found target whose entry is none fails below; later targets are not tried.
    entry = found->second;
    where += "'s release for " + found->first;
  } else {
    entry = manifest.single_target;
  }
  if (!entry) return std::unexpected(where + " has no url or signature");
  if (!is_https_url(entry->url)) {
    return std::unexpected(where + " names a package that is not served over https: " + entry->url);
  }
  return *entry;
}

}  // namespace tessaryn::update
