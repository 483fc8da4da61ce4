#pragma once
// The start-up decision between the credential store and the store file.

#include <expected>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>

#include "platform/credential_store.hpp"
#include "securestore/storage_mode.hpp"

namespace tessaryn::securestore {

// Writes and deletes a throw-away item; the first failing step's text is the result.
std::expected<void, std::string> probe_credential_store(platform::CredentialStore& store);

// The user's data directory joined with `identifier`, else "tessaryn" in the temporary directory.
std::filesystem::path file_fallback_directory(
    const std::expected<std::filesystem::path, std::string>& data_home,
    const std::filesystem::path& temporary_directory, const std::string& identifier);

// Keychain when the probe succeeds; otherwise the store file in `fallback_directory()`, with one
// line on `diagnostics` that says why. Creates nothing on disk.
StorageMode decide_storage_mode(platform::CredentialStore& store,
                                const std::function<std::filesystem::path()>& fallback_directory,
                                std::ostream& diagnostics);

}  // namespace tessaryn::securestore
