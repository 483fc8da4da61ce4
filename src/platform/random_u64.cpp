/*
 * Fills the eight bytes of a 64-bit value from getrandom, looping because a call may return fewer
 * bytes or be interrupted (EINTR is retried), and turning any other error into its text.
 */
#include "platform/random_u64.hpp"

#include <sys/random.h>

#include <cerrno>

#include "platform/os_error.hpp"

namespace tessaryn::platform {

std::expected<std::uint64_t, std::string> random_u64() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&value);
  std::size_t filled = 0;
  while (filled < sizeof value) {
    const ssize_t got = getrandom(bytes + filled, sizeof value - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return value;
}

}  // namespace tessaryn::platform
