// Rewrites the store file for ever, switching the key "k" between "A" and "B", until killed.

#include <cstdlib>

#include "platform/posix_files/posix_store_file_system.hpp"
#include "securestore/secure_store_file.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return EXIT_FAILURE;
  tessaryn::platform::PosixStoreFileSystem files;
  tessaryn::securestore::SecureStoreFile store(files, argv[1]);
  for (bool a = true;; a = !a) {
    if (!store.set("k", a ? "A" : "B")) return EXIT_FAILURE;
  }
}
