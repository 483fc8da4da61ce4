#pragma once
// Unpacks one complete brotli stream (the embedded player files are stored that way).

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace tessaryn::platform {

// None when the stream is corrupt or ends early. `size_hint` is the first capacity of the
// output buffer; the buffer grows when the data needs more. Safe on any thread.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream,
                                             std::size_t size_hint);

}  // namespace tessaryn::platform
