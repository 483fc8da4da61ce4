#pragma once
// Scratch directories, files and tools for the updater's tests.

#include <filesystem>
#include <string>
#include <vector>

#include "support/base64_encode.hpp"

namespace tessaryn::update::testing {

// A fresh directory, removed with everything in it at the end of its scope.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);
std::vector<std::string> directory_names(const std::filesystem::path& directory);

// Runs a shell command line; fails the test when it does not exit with 0.
void run_command(const std::string& command);
std::string quoted(const std::filesystem::path& path);

struct MinisignKey {
  std::filesystem::path public_key_file;
  std::filesystem::path secret_key_file;
  // As the configuration carries it: base64 of the public-key file.
  std::string pubkey_setting() const { return base64_encode(read_file(public_key_file)); }
};

// A new password-less key pair made by the real minisign tool.
MinisignKey generate_minisign_key(const std::filesystem::path& directory, const std::string& name);

enum class MinisignMode { kPrehashed, kLegacy };

// minisign's signature file for `file` with the given trusted comment, base64 as a release
// manifest carries it.
std::string sign_with_minisign(const MinisignKey& key, const std::filesystem::path& file,
                               MinisignMode mode,
                               const std::string& trusted_comment = "tessaryn test release");

}  // namespace tessaryn::update::testing
