/*
 * Resolves the XDG per-user directories from the environment, falling back on paths below the home
 * directory. The home directory comes from HOME, or else from the user's entry in the password
 * database. A variable that is unset, empty or relative is skipped. The runtime directory has no
 * fallback and must be a directory owned by the calling user.
 */
#include "platform/xdg_dirs.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

namespace tessaryn::platform {
namespace {

// The XDG rules ignore a variable that is unset, empty or not an absolute path.
std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::expected<std::filesystem::path, std::string> home_dir() {
  if (auto home = absolute_env("HOME")) return *home;
  // Used when HOME is unset, empty or relative.
  if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr) {
    return std::filesystem::path(entry->pw_dir);
  }
  return std::unexpected("the home directory cannot be determined");
}

std::expected<std::filesystem::path, std::string> env_or_home(const char* name,
                                                              const char* below_home) {
  if (auto dir = absolute_env(name)) return *dir;
  auto home = home_dir();
  if (!home) return std::unexpected(home.error());
  // Example: with XDG_CACHE_HOME unset and HOME=/home/u, cache_home gives /home/u/.cache.
  return *home / below_home;
}

}  // namespace

std::expected<std::filesystem::path, std::string> data_home() {
  return env_or_home("XDG_DATA_HOME", ".local/share");
}

std::expected<std::filesystem::path, std::string> config_home() {
  return env_or_home("XDG_CONFIG_HOME", ".config");
}

std::expected<std::filesystem::path, std::string> cache_home() {
  return env_or_home("XDG_CACHE_HOME", ".cache");
}

std::expected<std::filesystem::path, std::string> runtime_dir() {
  auto dir = absolute_env("XDG_RUNTIME_DIR");
  if (!dir) return std::unexpected("XDG_RUNTIME_DIR is not set");
  struct stat info {};
  // stat follows a symbolic link, so the type and owner checked are those of the directory it
  // points at.
  if (stat(dir->c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
    return std::unexpected("XDG_RUNTIME_DIR is not a directory of this user");
  }
  return *dir;
}

std::expected<std::filesystem::path, std::string> application_data_directory(
    const std::string& identifier) {
  auto data = data_home();
  if (!data) return std::unexpected(data.error());
  // Carries the same error text as data_home when no data directory can be found.
  return application_data_directory(*data, identifier);
}

std::filesystem::path temporary_directory() {
  if (auto dir = absolute_env("TMPDIR")) return *dir;
  // The path is not checked for existence or ownership.
  return "/tmp";
}

}  // namespace tessaryn::platform
