/*
 * Builds the text of an XDG autostart desktop entry that runs this program's own executable, and
 * installs it under the user's config directory. enable_start_at_login finds the config home and
 * the executable, has autostart_entry check and format them, then writes the entry to a temporary
 * file and renames that over the target.
 */
#include "platform/posix/autostart.hpp"

#include <unistd.h>

#include <fstream>
#include <system_error>

#include "platform/posix/own_process.hpp"
#include "platform/xdg_dirs.hpp"

namespace tessaryn::platform {

namespace {

// The Exec key's quoting: the path as one quoted argument, with the characters that are
// special inside quotes escaped, then the string escape of the backslash, and "%" doubled
// because field codes start with it.
std::string quoted_exec_argument(const std::string& path) {
  // The first pass is for the quotes: /a$b becomes "/a\$b". The second pass doubles that backslash
  // to "/a\\$b", and /a%b ends as "/a%%b".
  std::string quoted = "\"";
  for (const char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string escaped;
  for (const char c : quoted) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '%') {
      escaped += "%%";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

}  // namespace

std::expected<std::string, std::string> autostart_entry(const std::string& product_name,
                                                        const std::filesystem::path& executable) {
  const std::string path = executable.string();
  // The entry is line based, so a newline in either value would end its key's line and start a
  // line of its own; both are refused, as is a relative path.
  if (!executable.is_absolute() || path.find_first_of("\n\r") != std::string::npos ||
      product_name.find_first_of("\n\r") != std::string::npos) {
    return std::unexpected("the executable path cannot be written into an autostart entry: " +
                           path);
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" +
         product_name +
         "\n"
         "Exec=" +
         quoted_exec_argument(path) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::expected<void, std::string> enable_start_at_login(const std::string& product_name) {
  const auto config = config_home();
  if (!config) return std::unexpected(config.error());
  const auto executable = own_executable_path();
  if (!executable) {
    return std::unexpected("cannot find the program's executable: " + executable.error());
  }
  const auto entry = autostart_entry(product_name, *executable);
  if (!entry) return std::unexpected(entry.error());

  const auto directory = *config / "autostart";
  std::error_code error;
  std::filesystem::create_directories(directory, error);
  if (error) return std::unexpected(directory.string() + ": " + error.message());
  const auto target = directory / (product_name + ".desktop");
  // Written aside and renamed over the entry, so a session starting meanwhile never reads
  // half an entry.
  const auto temporary =
      directory / ("." + product_name + ".desktop." + std::to_string(::getpid()));
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << *entry;
    file.close();
    // Checked after close, so a failure to flush the buffer on close is seen too; the half-written
    // temporary is then removed.
    if (!file) {
      std::filesystem::remove(temporary, error);
      return std::unexpected("cannot write " + temporary.string());
    }
  }
  // rename replaces an existing entry in one step, which is why enabling again leaves exactly one.
  std::filesystem::rename(temporary, target, error);
  if (error) {
    // A separate code keeps the rename's error for the message.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return std::unexpected(target.string() + ": " + error.message());
  }
  return {};
}

}  // namespace tessaryn::platform
