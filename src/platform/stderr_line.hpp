#pragma once

#include <string>

namespace tessaryn::platform {

// Writes one line and its line end to standard error; a missing or failing stream is ignored.
// Any thread.
void write_stderr_line(const std::string& line);

}  // namespace tessaryn::platform
