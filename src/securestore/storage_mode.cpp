/*
 * Holds the process's storage mode, written at most once; a read before the write gives the
 * keychain mode.
 */
#include "securestore/storage_mode.hpp"

namespace tessaryn::securestore {

StorageModeCell STORAGE_MODE;

void StorageModeCell::set(StorageMode mode) {
  std::call_once(once_, [&] {
    mode_ = std::move(mode);
    // Release pairs with the acquire in get, so a reader that sees true also sees mode_.
    written_.store(true, std::memory_order_release);
  });
}

StorageMode StorageModeCell::get() const {
  if (!written_.load(std::memory_order_acquire)) return Keychain{};
  return mode_;
}

}  // namespace tessaryn::securestore
