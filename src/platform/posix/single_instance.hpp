#pragma once
// One running instance per user and identifier, without a D-Bus session: a lock file held for
// the life of the process in the user's private data directory, where the secure-store file
// lives too, and a Unix-domain socket for later launches in a directory that only this user can
// enter. The lock file names the socket, so a launch finds the running instance also when the
// two were started with different runtime directories.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessaryn::platform {

// What a later launch hands over to the running instance.
struct SecondLaunch {
  std::vector<std::string> arguments;
  std::string working_directory;
};

class SingleInstanceGuard {
 public:
  SingleInstanceGuard(int lock_fd, int listen_fd, std::filesystem::path socket_path);
  ~SingleInstanceGuard();
  SingleInstanceGuard(const SingleInstanceGuard&) = delete;
  SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

  // Starts handing each later launch to `on_second_launch`, which runs on the guard's own
  // listener thread. Launches made before this wait in the socket's queue.
  void listen(std::function<void(SecondLaunch)> on_second_launch);

  // Lets another process become the instance: stops taking later launches, removes the socket
  // and drops the lock. Not on the listener thread, which it waits for. Once.
  void give_up();
  // After give_up: whether another process holds the lock now.
  bool taken_by_another() const;
  // After give_up: becomes the instance again, with the lock, a new socket and the listener
  // given to listen, unless another process holds the lock (false). Not on the listener thread.
  std::expected<bool, std::string> take_back();

 private:
  void accept_launches();

  int lock_fd_;
  int listen_fd_;
  std::filesystem::path socket_path_;
  std::function<void(SecondLaunch)> on_second_launch_;
  std::thread listener_;
  bool given_up_ = false;
};

// The guard when this process is the first instance. When another instance runs, hands it
// this process's arguments and working directory and returns no guard: the caller ends with
// exit code 0. The lock lives in `lock_directory` (see instance_lock_directory), the socket of
// this process, should it become the instance, in `socket_directory` (see guard_directory).
std::expected<std::unique_ptr<SingleInstanceGuard>, std::string> claim_single_instance(
    const std::filesystem::path& lock_directory, const std::filesystem::path& socket_directory,
    const std::string& identifier);

// The private data directory of `identifier`, the one fixed place per user for the lock; a
// private directory of this user in the temporary directory when the data directory cannot be
// named.
std::expected<std::filesystem::path, std::string> instance_lock_directory(
    const std::string& identifier);

// $XDG_RUNTIME_DIR, else a private directory of this user's own in the temporary directory.
std::expected<std::filesystem::path, std::string> guard_directory();

}  // namespace tessaryn::platform
