#pragma once
// The bodies of the three secure-store host commands and the start-up choice of where the
// store keeps its values. Each runs on a worker of the task pool, except fix_storage_mode.

#include <expected>
#include <optional>
#include <string>

namespace tessaryn::securestore {

std::expected<std::optional<std::string>, std::string> secure_get(const std::string& key);
std::expected<void, std::string> secure_set(const std::string& key, const std::string& value);
std::expected<void, std::string> secure_delete(const std::string& key);

// Probes the credential store and fixes the storage mode for the life of the process.
// `identifier` names the per-user data directory of the file fallback. Main thread, once.
void fix_storage_mode(const std::string& identifier);

}  // namespace tessaryn::securestore
