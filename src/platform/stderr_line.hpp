#pragma once

#include <string>

namespace tessaryn::platform {

// Writes one line and its line end to standard error; a missing or failing stream (a pipe whose
// reader has gone, once ignore_broken_pipes has run; a full disk) drops the line, and the next
// line is tried again. Any thread.
void write_stderr_line(const std::string& line);

}  // namespace tessaryn::platform
