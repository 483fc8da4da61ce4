#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaryn::text {

// The parts of `text`, each ended by a NUL byte (the last one may lack it), as the kernel
// writes a command line.
std::vector<std::string> split_nul_separated(std::string_view text);

}  // namespace tessaryn::text
