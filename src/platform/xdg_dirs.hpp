#pragma once
// Per-user directories as the XDG base-directory rules name them.

#include <expected>
#include <filesystem>
#include <string>

namespace tessaryn::platform {

// $XDG_DATA_HOME, else ~/.local/share.
std::expected<std::filesystem::path, std::string> data_home();
// $XDG_CONFIG_HOME, else ~/.config.
std::expected<std::filesystem::path, std::string> config_home();
// $XDG_CACHE_HOME, else ~/.cache.
std::expected<std::filesystem::path, std::string> cache_home();
// $XDG_RUNTIME_DIR when set and owned by this user, else none.
std::expected<std::filesystem::path, std::string> runtime_dir();
// $TMPDIR, else /tmp.
std::filesystem::path temporary_directory();

// The application's own folder below `data_home`. The secure-store file lives there, and the
// single-instance lock beside it, which only guards the file while both agree on this place.
inline std::filesystem::path application_data_directory(const std::filesystem::path& data_home,
                                                        const std::string& identifier) {
  return data_home / identifier;
}
// The same folder below data_home().
std::expected<std::filesystem::path, std::string> application_data_directory(
    const std::string& identifier);

}  // namespace tessaryn::platform
