#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tessaryn::tools {

// One complete brotli stream at the strongest setting: the program is built once and
// unpacks on every request, so build time is the cheap side.
std::expected<std::string, std::string> brotli_compress(std::string_view bytes);

}  // namespace tessaryn::tools
