#pragma once
// The self-updater: asks the release server for its manifest, and installs a newer signed
// release over the running program.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "context/application_context.hpp"
#include "platform/http/http_client.hpp"
#include "platform/self_update/running_program.hpp"
#include "update/minisign.hpp"
#include "update/release_manifest.hpp"

namespace tessaryn::update {

// The manifest is a few hundred bytes; the package is the whole program with the player inside.
inline constexpr platform::DownloadLimits kManifestLimits{.max_body_bytes = 1024 * 1024,
                                                          .deadline = std::chrono::minutes(2)};
inline constexpr platform::DownloadLimits kPackageLimits{
    .max_body_bytes = std::size_t{512} * 1024 * 1024, .deadline = std::chrono::hours(1)};

// What the updater reads of the application: its settings and the running version.
struct UpdateConfig {
  std::string current_version;
  context::UpdaterSettings settings;
  platform::DownloadLimits manifest_limits = kManifestLimits;
  platform::DownloadLimits package_limits = kPackageLimits;
};

struct AvailableUpdate {
  std::string version;
  std::string current_version;
  ReleaseEntry entry;
};

class Updater {
 public:
  // Fails on an endpoint that is not https, a malformed public key or running version.
  static std::expected<Updater, std::string> create(const UpdateConfig& config,
                                                    platform::HttpClient& http);

  // No update when an endpoint answers 204 or offers a version that is not greater than the
  // running one; an error when no endpoint gives a valid manifest.
  std::expected<std::optional<AvailableUpdate>, std::string> check_for_update();

  // Downloads the package into a file beside the running executable, checks its signature and
  // that the signature names this release and target, and renames it over the executable, whose
  // path it returns. On any failure the staged file is gone and the executable is untouched.
  std::expected<std::filesystem::path, std::string> download_and_install(
      const AvailableUpdate& update, platform::RunningProgram& program);

  // Starts the installed executable with the program's own arguments in place of this process;
  // returns only on failure. The path must be taken before the install: once the old file is
  // replaced the system no longer names the running image by it.
  std::expected<void, std::string> restart(platform::RunningProgram& program,
                                           const std::filesystem::path& installed);

 private:
  Updater(const UpdateConfig& config, SemanticVersion current, MinisignPublicKey key,
          platform::HttpClient& http)
      : config_(config), current_(std::move(current)), key_(key), http_(&http) {}

  std::expected<std::optional<AvailableUpdate>, std::string> check_endpoint(
      const std::string& endpoint);

  UpdateConfig config_;
  SemanticVersion current_;
  MinisignPublicKey key_;
  platform::HttpClient* http_;
};

}  // namespace tessaryn::update
