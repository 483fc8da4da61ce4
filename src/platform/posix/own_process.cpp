/*
 * Answers questions about the running process from /proc/self, the environ array, getpid and
 * getppid, and builds exec-style argument arrays. own_program_file builds on own_executable_path
 * to find the file that a new start would run.
 */
#include "platform/posix/own_process.hpp"

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "platform/os_error.hpp"
#include "text/nul_separated.hpp"

namespace tessaryn::platform {

std::expected<std::filesystem::path, std::string> own_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::unexpected(error.message());
  return path;
}

std::expected<std::vector<std::string>, std::string> own_command_line() {
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.is_open() || raw.empty()) return std::unexpected("the command line cannot be read");
  return text::split_nul_separated(raw);
}

std::vector<std::string> own_environment() {
  std::vector<std::string> entries;
  // The loop stops on a null environ as well as at the array's null last entry.
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    entries.emplace_back(*entry);
  }
  return entries;
}

int own_pid() { return static_cast<int>(::getpid()); }

int parent_pid() { return static_cast<int>(::getppid()); }

std::expected<std::filesystem::path, std::string> own_program_file() {
  const auto running = own_executable_path();
  if (!running) return std::unexpected("the program's own path cannot be read: " + running.error());
  // The kernel names an image whose file was replaced "PATH (deleted)".
  constexpr std::string_view kReplaced = " (deleted)";
  std::string path = running->string();
  // So "/opt/app (deleted)" gives "/opt/app", where an update put the new file; access then checks
  // that file, not the running image.
  if (path.ends_with(kReplaced)) path.resize(path.size() - kReplaced.size());
  if (::access(path.c_str(), X_OK) != 0) {
    return std::unexpected(path + " cannot be run: " + os_error_text(errno));
  }
  return path;
}

std::vector<char*> null_terminated(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  // c_str() of a const string is const, but exec takes char* without writing through it, so the
  // cast only meets that signature. The pointers dangle once texts changes or goes.
  for (const std::string& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace tessaryn::platform
