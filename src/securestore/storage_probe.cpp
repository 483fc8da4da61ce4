/*
 * Decides at start-up whether keys live in the platform credential store or in a store file. A
 * probe writes and then deletes a throw-away item. Only if some step fails is the fallback
 * directory computed, and the failure's text is written to diagnostics.
 */
#include "securestore/storage_probe.hpp"

#include "platform/xdg_dirs.hpp"
#include "securestore/keychain_entry.hpp"
#include "securestore/store_file_format.hpp"

namespace tessaryn::securestore {
namespace {

constexpr char kProbeUser[] = "tessaryn.probe";
constexpr char kProbeValue[] = "ok";
constexpr char kTemporaryFolder[] = "tessaryn";

}  // namespace

std::expected<void, std::string> probe_credential_store(platform::CredentialStore& store) {
  // Failing to create the entry ends the probe with that entry's error text.
  auto entry = new_keychain_entry(store, kProbeUser);
  if (!entry) return std::unexpected(entry.error());
  // The delete runs only after a successful write. A failed delete also fails the probe, so the
  // store file is chosen then too.
  if (auto stored = entry->set_password(kProbeValue); !stored) return stored;
  return entry->delete_credential();
}

std::filesystem::path file_fallback_directory(
    const std::expected<std::filesystem::path, std::string>& data_home,
    const std::filesystem::path& temporary_directory, const std::string& identifier) {
  // A usable data home wins. When it is an error, the folder is "tessaryn" under the temporary
  // directory, e.g. "/tmp" gives "/tmp/tessaryn".
  if (data_home) return platform::application_data_directory(*data_home, identifier);
  return temporary_directory / kTemporaryFolder;
}

StorageMode decide_storage_mode(platform::CredentialStore& store,
                                const std::function<std::filesystem::path()>& fallback_directory,
                                std::ostream& diagnostics) {
  auto probe = probe_credential_store(store);
  if (probe) return Keychain{};
  // The callable runs only on the failure path, so a working credential store never pays for
  // finding a directory.
  const std::filesystem::path directory = fallback_directory();
  diagnostics << "tessaryn: keychain unavailable (" << probe.error() << "); using file storage in "
              << directory.string() << '\n'
              << std::flush;
  // The mode carries the full file path: the directory joined with "secure-store.json".
  return FileStorage{directory / kStoreFileName};
}

}  // namespace tessaryn::securestore
