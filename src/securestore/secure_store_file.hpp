#pragma once
// The secure store kept in one file, for systems whose credential store cannot be used.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "platform/store_file_system.hpp"
#include "securestore/store_file_format.hpp"

namespace tessaryn::securestore {

// Serialises every read-modify-write of the store file across all threads of the process.
extern std::mutex STORE_FILE_LOCK;

// Each operation is one whole read-modify-write under STORE_FILE_LOCK; runs on a task worker.
class SecureStoreFile {
 public:
  SecureStoreFile(platform::StoreFileSystem& files, std::filesystem::path path);

  // No value when the key is absent, also when the file is missing or unparsable; a file that
  // cannot be read is an error, so a failure never looks like an unpaired device.
  std::expected<std::optional<std::string>, std::string> get(const std::string& key);
  // Keeps an unparsable file aside before it writes; fails when the file would outgrow
  // kMaxStoreFileBytes.
  std::expected<void, std::string> set(const std::string& key, const std::string& value);
  // Writes only when the key was present; an unparsable file is left as it is.
  std::expected<void, std::string> remove(const std::string& key);

 private:
  struct Content;
  std::expected<Content, std::string> read_content();
  std::expected<void, std::string> keep_aside();
  std::expected<void, std::string> write(const std::string& encoded);

  platform::StoreFileSystem& files_;
  std::filesystem::path path_;
};

}  // namespace tessaryn::securestore
