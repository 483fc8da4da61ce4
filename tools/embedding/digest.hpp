#pragma once
// A policy source that admits exactly the given bytes.

#include <string>
#include <string_view>

namespace tessaryn::tools {

// "'sha256-" + base64 (with padding) of the SHA-256 digest + "'".
std::string sha256_source(std::string_view bytes);

}  // namespace tessaryn::tools
