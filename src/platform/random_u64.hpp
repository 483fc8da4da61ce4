#pragma once
// Unpredictable numbers from the kernel's cryptographic random source.

#include <cstdint>
#include <expected>
#include <string>

namespace tessaryn::platform {

// Safe on any thread.
std::expected<std::uint64_t, std::string> random_u64();

}  // namespace tessaryn::platform
