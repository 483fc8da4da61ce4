#pragma once
// Start at login through an XDG autostart entry.

#include <expected>
#include <filesystem>
#include <string>

namespace tessaryn::platform {

// Writes (or rewrites) "$XDG_CONFIG_HOME/autostart/<product_name>.desktop", which starts this
// program's own executable with no arguments under `product_name`. Enabling it again leaves
// exactly one entry.
std::expected<void, std::string> enable_start_at_login(const std::string& product_name);

// The text of the entry; `executable` must be an absolute path.
std::expected<std::string, std::string> autostart_entry(const std::string& product_name,
                                                        const std::filesystem::path& executable);

}  // namespace tessaryn::platform
