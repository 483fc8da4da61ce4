#pragma once
// The steps of writing a file that must survive a power cut. Errors are the system's text.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessaryn::platform {

// Writes all of `contents`, repeating writes the system cut short.
std::expected<void, std::string> write_all(int fd, std::string_view contents);

// Flushes a directory, so that a rename into it is on the disk.
std::expected<void, std::string> sync_directory(const std::filesystem::path& directory);

}  // namespace tessaryn::platform
