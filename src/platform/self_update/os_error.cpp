#include "platform/self_update/os_error.hpp"

#include <cstring>

namespace tessaryn::platform {

std::string os_error_text(int error_number) {
  char buffer[256];
  // strerror is not safe beside other threads; GNU strerror_r may return a static text instead.
  const char* message = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace tessaryn::platform
