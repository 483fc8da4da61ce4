#pragma once
// Ends the process at once, without unwinding or clean-up, after one line on standard error.

#include <string>

namespace tessaryn::shell {

[[noreturn]] void stop_with_message(const std::string& line);
// The same, with the exit code `code` in place of the general failure status.
[[noreturn]] void stop_with_message(const std::string& line, int code);

}  // namespace tessaryn::shell
