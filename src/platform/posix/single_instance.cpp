#include "platform/posix/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/os_error.hpp"
#include "platform/posix/file_descriptor.hpp"
#include "platform/posix/own_process.hpp"
#include "platform/private_directory.hpp"
#include "platform/xdg_dirs.hpp"
#include "text/nul_separated.hpp"

namespace tessaryn::platform {

namespace {

constexpr std::size_t kMaxMessageBytes = 64 * 1024;
// How long a later launch keeps trying while the running instance is still setting up its
// socket, or has just died and left its lock to be taken over.
constexpr auto kHandOverPatience = std::chrono::seconds(10);
constexpr auto kRetryPause = std::chrono::milliseconds(20);
constexpr timeval kPeerTimeout{.tv_sec = 2, .tv_usec = 0};
// The whole hand-over of one later launch, however its bytes trickle in.
constexpr auto kHandOverLimit = std::chrono::seconds(2);
constexpr std::size_t kMaxSocketPathBytes = sizeof(sockaddr_un::sun_path);

std::string os_error(const std::string& what, int code) {
  return what + ": " + os_error_text(code);
}

std::expected<sockaddr_un, std::string> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(address.sun_path)) {
    return std::unexpected("the socket path is too long: " + text);
  }
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

std::string current_directory() {
  std::string buffer(4096, '\0');
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return {};
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

// Wire form: the working directory, then each argument, each followed by a NUL byte.
std::string encode(const SecondLaunch& launch) {
  std::string message = launch.working_directory;
  message.push_back('\0');
  for (const auto& argument : launch.arguments) {
    message += argument;
    message.push_back('\0');
  }
  return message;
}

SecondLaunch decode(const std::string& message) {
  auto parts = text::split_nul_separated(message);
  if (parts.empty()) return {};
  SecondLaunch launch{.arguments = {}, .working_directory = std::move(parts.front())};
  launch.arguments.assign(std::make_move_iterator(parts.begin() + 1),
                          std::make_move_iterator(parts.end()));
  return launch;
}

bool write_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const auto written = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    sent += static_cast<std::size_t>(written);
  }
  return true;
}

// Connects to the running instance's socket; -1 while nobody listens there.
int connect_to(const sockaddr_un& address) {
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return -1;
  // A running instance that stopped accepting lets its queue fill up; connecting and sending
  // would then block for good, so each gives up after a while and the launch tries again.
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &kPeerTimeout, sizeof(kPeerTimeout));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return -1;
  }
  return fd.release();
}

std::expected<int, std::string> listen_at(const sockaddr_un& address) {
  // Whatever a crashed instance left here is stale: we hold the lock.
  ::unlink(address.sun_path);
  FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(os_error("cannot create the instance socket", errno));
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return std::unexpected(os_error("cannot bind the instance socket", errno));
  }
  if (::listen(fd.get(), 16) != 0) {
    return std::unexpected(os_error("cannot listen on the instance socket", errno));
  }
  return fd.release();
}

// The holder of the lock writes where it listens into the lock file, for later launches to read.
std::expected<void, std::string> tell_socket_path(int lock_fd, const std::filesystem::path& path) {
  const std::string text = path.string();
  if (::ftruncate(lock_fd, 0) != 0 ||
      ::pwrite(lock_fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    return std::unexpected(os_error("cannot record the instance socket", errno));
  }
  return {};
}

// None while the holder has not written it yet.
std::optional<std::filesystem::path> read_socket_path(int lock_fd) {
  char buffer[kMaxSocketPathBytes + 1];
  const auto got = ::pread(lock_fd, buffer, sizeof buffer, 0);
  if (got <= 0 || static_cast<std::size_t>(got) > kMaxSocketPathBytes) return std::nullopt;
  return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(got)));
}

std::expected<std::filesystem::path, std::string> private_directory(
    const std::filesystem::path& directory) {
  if (auto made = create_private_directories(directory); !made) {
    return std::unexpected("cannot use " + directory.string() + ": " + made.error());
  }
  return directory;
}

// Another user could have made it first; only a private directory of our own will do.
std::expected<std::filesystem::path, std::string> private_temporary_directory() {
  return private_directory(temporary_directory() / ("tessaryn-" + std::to_string(::getuid())));
}

}  // namespace

std::expected<std::filesystem::path, std::string> guard_directory() {
  if (auto runtime = runtime_dir()) return *runtime;
  return private_temporary_directory();
}

std::expected<std::filesystem::path, std::string> instance_lock_directory(
    const std::string& identifier) {
  // Not the runtime directory: whether that is set differs between sessions of one user.
  const auto data = application_data_directory(identifier);
  if (!data) return private_temporary_directory();
  return private_directory(*data);
}

std::expected<std::unique_ptr<SingleInstanceGuard>, std::string> claim_single_instance(
    const std::filesystem::path& lock_directory, const std::filesystem::path& socket_directory,
    const std::string& identifier) {
  const auto lock_path = lock_directory / (identifier + ".lock");
  const auto socket_path = socket_directory / (identifier + ".socket");
  const auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());

  FileDescriptor lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) return std::unexpected(os_error("cannot open " + lock_path.string(), errno));

  const SecondLaunch ours{.arguments = own_command_line().value_or(std::vector<std::string>{}),
                          .working_directory = current_directory()};
  const auto deadline = std::chrono::steady_clock::now() + kHandOverPatience;
  // The kernel drops the lock of a process that died, so a crashed instance never blocks
  // this loop; the holder of the lock is the one instance.
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      const auto listening = listen_at(*address);
      if (!listening) return std::unexpected(listening.error());
      FileDescriptor listener(*listening);
      if (const auto told = tell_socket_path(lock.get(), socket_path); !told) {
        return std::unexpected(told.error());
      }
      return std::make_unique<SingleInstanceGuard>(lock.release(), listener.release(), socket_path);
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return std::unexpected(os_error("cannot lock " + lock_path.string(), errno));
    }
    // The running instance may listen somewhere else than this launch would (another
    // XDG_RUNTIME_DIR): its lock file says where.
    if (const auto running_at = read_socket_path(lock.get())) {
      if (const auto running_address = socket_address(*running_at)) {
        if (const FileDescriptor peer(connect_to(*running_address)); peer.get() >= 0) {
          if (write_all(peer.get(), encode(ours))) {
            return nullptr;
          }
        }
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected("the running instance does not answer on the socket named in " +
                             lock_path.string());
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

SingleInstanceGuard::SingleInstanceGuard(int lock_fd, int listen_fd,
                                         std::filesystem::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

SingleInstanceGuard::~SingleInstanceGuard() {
  if (!given_up_) give_up();
  ::close(listen_fd_);
  ::close(lock_fd_);
}

void SingleInstanceGuard::give_up() {
  given_up_ = true;
  // Wakes the listener's accept.
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (listener_.joinable()) listener_.join();
  // Before the lock goes: the next holder makes a socket of its own at this path.
  ::unlink(socket_path_.c_str());
  ::flock(lock_fd_, LOCK_UN);
}

bool SingleInstanceGuard::taken_by_another() const {
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0) {
    ::flock(lock_fd_, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

std::expected<bool, std::string> SingleInstanceGuard::take_back() {
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    return std::unexpected(os_error("cannot lock the instance again", errno));
  }
  // Without a socket this process still is the one instance: it keeps the lock, and later
  // launches wait for a socket until the next try.
  const auto address = socket_address(socket_path_);
  if (!address) return std::unexpected(address.error());
  const auto listening = listen_at(*address);
  if (!listening) return std::unexpected(listening.error());
  ::close(listen_fd_);
  listen_fd_ = *listening;
  if (const auto told = tell_socket_path(lock_fd_, socket_path_); !told) {
    return std::unexpected(told.error());
  }
  given_up_ = false;
  if (on_second_launch_) listener_ = std::thread([this] { accept_launches(); });
  return true;
}

void SingleInstanceGuard::listen(std::function<void(SecondLaunch)> on_second_launch) {
  on_second_launch_ = std::move(on_second_launch);
  listener_ = std::thread([this] { accept_launches(); });
}

// Listener thread.
void SingleInstanceGuard::accept_launches() {
  for (;;) {
    const FileDescriptor peer(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (peer.get() < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // the guard is shutting down
    }
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        credentials.uid != ::getuid()) {
      continue;
    }
    // A peer that stalls, or sends a byte at a time, must not hold up the next launch for long.
    const auto hand_over_ends = std::chrono::steady_clock::now() + kHandOverLimit;
    std::string message;
    char buffer[4096];
    bool complete = false;
    while (message.size() <= kMaxMessageBytes) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          hand_over_ends - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd readable{.fd = peer.get(), .events = POLLIN, .revents = 0};
      const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      const auto got = ::recv(peer.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        complete = got == 0;
        break;
      }
      message.append(buffer, static_cast<std::size_t>(got));
    }
    if (complete && on_second_launch_) {
      on_second_launch_(decode(message));
    }
  }
}

}  // namespace tessaryn::platform
