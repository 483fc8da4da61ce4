#include "securestore/secure_store_file.hpp"

#include <utility>

namespace tessaryn::securestore {

std::mutex STORE_FILE_LOCK;

namespace {

// Beside the store, so the device identity in a damaged file can still be recovered by hand.
constexpr char kKeptAsideSuffix[] = ".corrupt-";

}  // namespace

struct SecureStoreFile::Content {
  StoreMap map;
  // The file exists but does not hold a store; a change must not overwrite it.
  bool unparsable = false;
};

SecureStoreFile::SecureStoreFile(platform::StoreFileSystem& files, std::filesystem::path path)
    : files_(files), path_(std::move(path)) {}

std::expected<std::optional<std::string>, std::string> SecureStoreFile::get(
    const std::string& key) {
  std::lock_guard lock(STORE_FILE_LOCK);
  auto content = read_content();
  if (!content) return std::unexpected(content.error());
  auto found = content->map.find(key);
  if (found == content->map.end()) return std::nullopt;
  return std::move(found->second);
}

std::expected<void, std::string> SecureStoreFile::set(const std::string& key,
                                                      const std::string& value) {
  std::lock_guard lock(STORE_FILE_LOCK);
  auto content = read_content();
  if (!content) return std::unexpected(content.error());
  content->map.insert_or_assign(key, value);
  const std::string encoded = encode_store(content->map);
  if (encoded.size() > kMaxStoreFileBytes) {
    return std::unexpected(
        "the secure store cannot hold this value: its file may not grow beyond " +
        std::to_string(kMaxStoreFileBytes) + " bytes");
  }
  if (content->unparsable) {
    if (auto kept = keep_aside(); !kept) return kept;
  }
  return write(encoded);
}

std::expected<void, std::string> SecureStoreFile::remove(const std::string& key) {
  std::lock_guard lock(STORE_FILE_LOCK);
  auto content = read_content();
  if (!content) return std::unexpected(content.error());
  // An unparsable file reads as empty, so there is nothing to remove and nothing is written.
  if (content->map.erase(key) == 0) return {};
  return write(encode_store(content->map));
}

// An I/O failure is an error: answering "absent" would make a paired device look unpaired, and
// writing over a file we could not read could lose its keys.
std::expected<SecureStoreFile::Content, std::string> SecureStoreFile::read_content() {
  auto bytes = files_.read_file(path_, kMaxStoreFileBytes);
  if (!bytes) return std::unexpected(bytes.error());
  if (!*bytes) return Content{};
  auto map = decode_store(**bytes);
  if (!map) return Content{.map = {}, .unparsable = true};
  return Content{.map = std::move(*map), .unparsable = false};
}

std::expected<void, std::string> SecureStoreFile::keep_aside() {
  for (int number = 1;; ++number) {
    std::filesystem::path aside = path_;
    aside += kKeptAsideSuffix + std::to_string(number);
    auto renamed = files_.rename_if_free(path_, aside);
    if (!renamed) return std::unexpected(renamed.error());
    if (*renamed) return {};
  }
}

std::expected<void, std::string> SecureStoreFile::write(const std::string& encoded) {
  return files_.replace_file(path_, temporary_path(path_), encoded);
}

}  // namespace tessaryn::securestore
