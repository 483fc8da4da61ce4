/*
 * Finds embedded files and per-page digest lists by binary search over tables sorted by path, and
 * unpacks a file's contents on each lookup.
 */
#include "context/embedded_files.hpp"

#include <algorithm>

#include "platform/brotli/brotli_decompress.hpp"

namespace tessaryn::context {
namespace {

// The entries must be ascending by path. lower_bound gives the first path not less than key, which
// is the wanted entry only when it is equal.
template <typename Entry>
const Entry* find_by_path(std::span<const Entry> entries, std::string_view key) {
  const auto it = std::ranges::lower_bound(entries, key, {}, &Entry::path);
  if (it == entries.end() || it->path != key) return nullptr;
  return &*it;
}

}  // namespace

std::optional<std::string> lookup_embedded_file(const EmbeddedFileTable& table,
                                                std::string_view key) {
  const EmbeddedFile* file = find_by_path(table.files, key);
  if (file == nullptr) return std::nullopt;
  // Every call decompresses afresh, with nothing cached. A stream that does not unpack returns
  // none, the same result as a missing key.
  return platform::brotli_decompress(file->stream, file->unpacked_size);
}

std::span<const std::string_view> page_digests(const EmbeddedFileTable& table,
                                               std::string_view key) {
  const PageDigests* page = find_by_path(table.pages, key);
  if (page == nullptr) return {};
  return page->digests;
}

}  // namespace tessaryn::context
