/*
 * Finds and inspects this process's children through /proc. list keeps each numeric /proc entry
 * whose stat names this pid as parent; the other readers use a child's exe link, cmdline file and
 * fd links. copy_socket duplicates a child's socket into this process with pidfd_open and
 * pidfd_getfd, then reads what the copy refers to.
 */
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

// Only a whole decimal number above zero counts: "12a", "" and "0" give none, so entries such as
// "self" are skipped.
std::optional<int> as_pid(std::string_view text) {
  int pid = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
  if (error != std::errc{} || end != text.data() + text.size() || pid <= 0) return std::nullopt;
  return pid;
}

// The parent's pid from /proc/PID/stat; the command name before it is in parentheses and may
// hold any character, so the fields are counted from the last closing one.
std::optional<int> parent_of(const std::filesystem::path& process) {
  // A process that ended meanwhile leaves the text empty, so no ')' is found and it is not
  // counted.
  std::ifstream file(process / "stat");
  const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // rfind, because a name such as "a) b" holds a ')' of its own; the last one ends the name.
  const auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  // ") S PPID ..."
  const auto ppid_start = stat.find(' ', name_end + 2);
  if (ppid_start == std::string::npos) return std::nullopt;
  const auto ppid_end = stat.find(' ', ppid_start + 1);
  // For "12 (a b) S 1 ...", the search from two past ')' finds the space after "S", and the text
  // up to the next space is "1". With no later space, ppid_end is npos and substr takes the rest.
  return as_pid(std::string_view(stat).substr(ppid_start + 1, ppid_end - ppid_start - 1));
}

std::string proc_entry(int pid, std::string_view entry) {
  return "/proc/" + std::to_string(pid) + "/" + std::string(entry);
}

std::expected<std::string, std::string> link_target(const std::string& link) {
  std::error_code error;
  const auto target = std::filesystem::read_symlink(link, error);
  if (error) return std::unexpected(error.message());
  return target.string();
}

}  // namespace

std::vector<int> ProcChildProcesses::list() {
  const int self = static_cast<int>(::getpid());
  std::vector<int> children;
  std::error_code error;
  // Incremented with an error code: the range form would throw.
  for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
       entry.increment(error)) {
    const auto& process = entry->path();
    const auto pid = as_pid(process.filename().string());
    // The optional equals the int only when the parent was read and is this pid.
    if (pid && parent_of(process) == self) {
      children.push_back(*pid);
    }
  }
  return children;
}

std::optional<std::string> ProcChildProcesses::executable_of(int pid) {
  const auto executable = link_target(proc_entry(pid, "exe"));
  if (!executable) return std::nullopt;
  std::string file = std::filesystem::path(*executable).filename().string();
  // The kernel's mark of a replaced file.
  constexpr std::string_view kDeleted = " (deleted)";
  // So "/usr/bin/app (deleted)" still gives "app".
  if (file.ends_with(kDeleted)) file.resize(file.size() - kDeleted.size());
  return file;
}

std::expected<std::vector<std::string>, std::string> ProcChildProcesses::command_line_of(int pid) {
  std::ifstream file(proc_entry(pid, "cmdline"), std::ios::binary);
  const std::string raw((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!file.is_open() || raw.empty()) {
    return std::unexpected("the command line of process " + std::to_string(pid) +
                           " cannot be read");
  }
  return text::split_nul_separated(raw);
}

std::expected<std::string, std::string> ProcChildProcesses::descriptor_of(int pid, int fd) {
  return link_target(proc_entry(pid, "fd/" + std::to_string(fd)));
}

std::expected<CopiedSocket, std::string> ProcChildProcesses::copy_socket(int pid, int fd) {
  const auto target = descriptor_of(pid, fd);
  if (!target) return std::unexpected(target.error());
  // A socket's fd link reads "socket:[inode]"; a file path or a pipe is refused before anything
  // touches the child.
  if (!target->starts_with("socket:")) {
    return std::unexpected("descriptor " + std::to_string(fd) + " is no socket");
  }
  // By system call: the C library's wrappers of Debian 12 lack C linkage for C++.
  const FileDescriptor process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  if (!process.valid()) return std::unexpected(os_error_text(errno));
  // pidfd_getfd needs the child's pidfd, which the FileDescriptor closes when this returns.
  FileDescriptor copy(static_cast<int>(::syscall(SYS_pidfd_getfd, process.get(), fd, 0)));
  if (!copy.valid()) return std::unexpected(os_error_text(errno));
  // What the copy names, not what the number named a moment before.
  auto names = link_target("/proc/self/fd/" + std::to_string(copy.get()));
  if (!names) return std::unexpected(names.error());
  return CopiedSocket{.descriptor = std::move(copy), .names = std::move(*names)};
}

std::expected<void, std::string> ProcChildProcesses::kill(int pid) {
  // A pid that is gone comes back as the system's error text.
  if (::kill(pid, SIGKILL) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace tessaryn::platform
