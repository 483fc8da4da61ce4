#pragma once
// One owned POSIX file descriptor, closed when it goes out of scope.

#include <unistd.h>

#include <utility>

namespace tessaryn::platform {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // A failing close can report a lost write, so a write path closes explicitly.
  int close() { return ::close(release()); }

 private:
  int fd_;
};

}  // namespace tessaryn::platform
