#pragma once
// Ends the process at once, without unwinding or clean-up, after one line on standard error.

#include <string>

namespace tessaryn::shell {

[[noreturn]] void stop_with_message(const std::string& line);

}  // namespace tessaryn::shell
