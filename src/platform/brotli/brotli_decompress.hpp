#pragma once
// Unpacks one complete brotli stream (the embedded player files are stored that way).

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace tessaryn::platform {

// None when the stream is corrupt, ends early, or does not unpack to exactly
// `unpacked_size` bytes: the output never grows past that size, whatever the stream says.
// Safe on any thread.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream,
                                             std::size_t unpacked_size);

}  // namespace tessaryn::platform
