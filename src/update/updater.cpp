/*
 * Implements the Updater. create checks the configuration once, and check_for_update asks each
 * endpoint in turn for the release manifest. download_and_install streams the chosen package into
 * a staged file beside the executable, verifies it and renames it over the executable. restart
 * then runs the installed file. The later calls are meant to run in that order, with the path
 * returned by download_and_install passed to restart.
 */
#include "update/updater.hpp"

#include "platform/self_update/staged_file.hpp"

namespace tessaryn::update {
namespace {

constexpr char kManifestMediaType[] = "application/json";
constexpr char kPackageMediaType[] = "application/octet-stream";
constexpr char kDownloadStatusError[] = "Download request failed with status: ";
constexpr char kManifestStatusError[] = "Release manifest request failed with status: ";

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

std::expected<Updater, std::string> Updater::create(const UpdateConfig& config,
                                                    platform::HttpClient& http) {
  // An empty endpoint list is refused here, and the constructor is private, so check_for_update
  // always has at least one endpoint to try.
  if (config.settings.endpoints.empty()) return std::unexpected("no update endpoint is configured");
  for (const std::string& endpoint : config.settings.endpoints) {
    if (!is_https_url(endpoint)) {
      return std::unexpected("the update endpoint is not an https URL: " + endpoint);
    }
  }
  auto key = parse_minisign_public_key(config.settings.pubkey);
  if (!key) return std::unexpected(key.error());
  auto current = parse_semantic_version(config.current_version);
  if (!current) return std::unexpected("the running version " + current.error());
  return Updater(config, std::move(*current), *key, http);
}

std::expected<std::optional<AvailableUpdate>, std::string> Updater::check_for_update() {
  std::string last_error;
  // Endpoints are tried in configured order. The first one that answers, with or without an
  // update, ends the search; only when all of them fail is the last endpoint's error returned.
  for (const std::string& endpoint : config_.settings.endpoints) {
    auto result = check_endpoint(endpoint);
    if (result) return result;
    last_error = result.error();
  }
  return std::unexpected(last_error);
}

std::expected<std::optional<AvailableUpdate>, std::string> Updater::check_endpoint(
    const std::string& endpoint) {
  auto response =
      platform::get_into_memory(*http_, endpoint, kManifestMediaType, config_.manifest_limits);
  if (!response) return std::unexpected(response.error());
  // A 204 answer counts as no update rather than an error, so later endpoints are not tried.
  if (response->status == 204) return std::nullopt;
  if (!is_success(response->status)) {
    return std::unexpected(kManifestStatusError + std::to_string(response->status));
  }
  auto manifest = parse_release_manifest(response->body);
  if (!manifest) return std::unexpected(manifest.error());
  // Never a downgrade, never the same version again.
  if (compare_precedence(manifest->version, current_) != std::strong_ordering::greater) {
    return std::nullopt;
  }
  auto entry = select_release_entry(*manifest);
  if (!entry) return std::unexpected(entry.error());
  return AvailableUpdate{manifest->version_text, config_.current_version, std::move(*entry)};
}

std::expected<std::filesystem::path, std::string> Updater::download_and_install(
    const AvailableUpdate& update, platform::RunningProgram& program) {
  auto signature = parse_minisign_signature(update.entry.signature);
  if (!signature) return std::unexpected(signature.error());
  // A signed package says which release and target it is; an old release offered under a newer
  // version, or another target's package, is refused before it is fetched. The comment is
  // checked against the key together with the package below.
  if (const std::string expected = release_trusted_comment(update.version);
      signature->trusted_comment != expected) {
    return std::unexpected("the package's signature is for \"" + signature->trusted_comment +
                           "\", not \"" + expected + "\"");
  }
  auto executable = program.executable_path();
  if (!executable) return std::unexpected(executable.error());
  // Staged first, so an unwritable program directory fails before the download.
  auto staged = platform::StagedFile::create_beside(*executable);
  if (!staged) return std::unexpected(staged.error());

  // Each downloaded piece is appended to the staged file as it arrives, and the sink hands
  // append's result back to the HTTP client.
  const platform::BodySink into_staged_file = [&staged](std::string_view piece) {
    return staged->append(piece);
  };
  auto status =
      http_->get(update.entry.url, kPackageMediaType, config_.package_limits, into_staged_file);
  if (!status) return std::unexpected(status.error());
  // A status outside 200 to 299, such as 404, is refused after the body has been written, and the
  // staged file is not installed.
  if (!is_success(*status)) return std::unexpected(kDownloadStatusError + std::to_string(*status));
  {
    auto package = staged->contents();
    if (!package) return std::unexpected(package.error());
    if (auto verified = verify_minisign(key_, *signature, package->bytes()); !verified) {
      return std::unexpected(verified.error());
    }
  }
  if (auto finished = staged->finish_executable(); !finished) {
    return std::unexpected(finished.error());
  }
  // The rename touches the running executable only after the signature check and finish_executable
  // have both succeeded.
  if (auto replaced = staged->replace(*executable); !replaced) {
    return std::unexpected(replaced.error());
  }
  return *executable;
}

std::expected<void, std::string> Updater::restart(platform::RunningProgram& program,
                                                  const std::filesystem::path& installed) {
  auto arguments = program.arguments();
  if (!arguments) return std::unexpected(arguments.error());
  return program.restart(installed, *arguments);
}

}  // namespace tessaryn::update
