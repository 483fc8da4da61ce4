#include "platform/posix/child_processes.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include "platform/os_error.hpp"
#include "text/nul_separated.hpp"

namespace tessaryn::platform {

namespace {

std::optional<int> as_pid(std::string_view text) {
  int pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc{} || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The parent's pid from /proc/PID/stat; the command name before it is in parentheses and may
// hold any character, so the fields are counted from the last closing one.
std::optional<int> parent_of(const std::filesystem::path& process) {
  std::ifstream file(process / "stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  // ") S PPID ..."
  const auto ppid_start = stat.find(' ', name_end + 2);
  if (ppid_start == std::string::npos) return std::nullopt;
  const auto ppid_end = stat.find(' ', ppid_start + 1);
  return as_pid(std::string_view(stat).substr(ppid_start + 1, ppid_end - ppid_start - 1));
}

// The executable's file name; the kernel adds " (deleted)" once the file was replaced (a
// package upgrade while the program runs).
bool runs(const std::filesystem::path& process, std::string_view name) {
  std::error_code error;
  const auto executable = std::filesystem::read_symlink(process / "exe", error);
  if (error) return false;
  const std::string file = executable.filename().string();
  return file == name || file == std::string(name) + " (deleted)";
}

}  // namespace

std::vector<int> own_children_running(std::string_view name) {
  const int self = static_cast<int>(::getpid());
  std::vector<int> children;
  std::error_code error;
  // Incremented with an error code: the range form would throw.
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
       entry.increment(error)) {
    const auto& process = entry->path();
    const auto pid = as_pid(process.filename().string());
    if (pid && parent_of(process) == self && runs(process, name)) {
      children.push_back(*pid);
    }
  }
  return children;
}

std::expected<std::vector<std::string>, std::string> command_line_of(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.is_open() || raw.empty()) {
    return std::unexpected("the command line of process " + std::to_string(pid) +
                           " cannot be read");
  }
  return text::split_nul_separated(raw);
}

std::expected<FileDescriptor, std::string> copy_child_socket(int pid, int fd) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink(
      "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
  if (error) return std::unexpected(error.message());
  if (!target.string().starts_with("socket:")) {
    return std::unexpected("descriptor " + std::to_string(fd) + " is no socket");
  }
  // By system call: the C library's wrappers of Debian 12 lack C linkage for C++.
  const FileDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!process.valid()) return std::unexpected(os_error_text(errno));
  FileDescriptor copy(static_cast<int>(::syscall(SYS_pidfd_getfd, process.get(), fd, 0)));
  if (!copy.valid()) return std::unexpected(os_error_text(errno));
  return copy;
}

std::expected<void, std::string> kill_process(int pid) {
  if (::kill(pid, SIGKILL) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace tessaryn::platform
