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

std::optional<std::string> SecureStoreFile::get(const std::string& key) {
  std::lock_guard lock(STORE_FILE_LOCK);
  auto bytes = files_.read_file(path_);
  if (!bytes || !*bytes) return std::nullopt;
  auto map = decode_store(**bytes);
  if (!map) return std::nullopt;
  auto found = map->find(key);
  if (found == map->end()) return std::nullopt;
  return std::move(found->second);
}

std::expected<void, std::string> SecureStoreFile::set(const std::string& key,
                                                      const std::string& value) {
  std::lock_guard lock(STORE_FILE_LOCK);
  auto content = read_for_change();
  if (!content) return std::unexpected(content.error());
  if (content->unparsable) {
    if (auto kept = keep_aside(); !kept) return kept;
  }
  content->map.insert_or_assign(key, value);
  return write(content->map);
}

std::expected<void, std::string> SecureStoreFile::remove(const std::string& key) {
  std::lock_guard lock(STORE_FILE_LOCK);
  auto content = read_for_change();
  if (!content) return std::unexpected(content.error());
  if (content->unparsable) {
    if (auto kept = keep_aside(); !kept) return kept;
    return write(content->map);
  }
  if (content->map.erase(key) == 0) return {};
  return write(content->map);
}

// An I/O failure is an error: writing over a file we could not read could lose its keys.
std::expected<SecureStoreFile::Content, std::string> SecureStoreFile::read_for_change() {
  auto bytes = files_.read_file(path_);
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

std::expected<void, std::string> SecureStoreFile::write(const StoreMap& map) {
  return files_.replace_file(path_, temporary_path(path_), encode_store(map));
}

}  // namespace tessaryn::securestore
