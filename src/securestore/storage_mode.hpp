#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>
#include <variant>

namespace tessaryn::securestore {

// Each key is one item of the platform's credential store.
struct Keychain {
  bool operator==(const Keychain&) const = default;
};
// All keys live in the store file at `path`.
struct FileStorage {
  std::filesystem::path path;
  bool operator==(const FileStorage&) const = default;
};
using StorageMode = std::variant<Keychain, FileStorage>;

// Written once at start-up before any page exists, then only read, by any thread.
class StorageModeCell {
 public:
  // Keeps the first mode it is given; later ones are dropped.
  void set(StorageMode mode);
  // Keychain until a mode has been set.
  StorageMode get() const;

 private:
  std::once_flag once_;
  std::atomic<bool> written_{false};
  StorageMode mode_;
};

extern StorageModeCell STORAGE_MODE;

}  // namespace tessaryn::securestore
