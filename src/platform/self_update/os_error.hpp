#pragma once

#include <string>

namespace tessaryn::platform {

// The system's message for an errno value, then " (os error N)".
std::string os_error_text(int error_number);

}  // namespace tessaryn::platform
