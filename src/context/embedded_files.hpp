#pragma once
// The built player files that the program carries, brotli-compressed, and the SHA-256
// digests that the page policy admits the player's scripts by.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessaryn::context {

struct EmbeddedFile {
  std::string_view path;  // "/" + the path inside the player build, parts joined by "/"
  std::span<const unsigned char> stream;  // the whole file as one brotli stream
  std::size_t unpacked_size = 0;
};

// The digests of the inline scripts of one page, in the order of the document.
struct PageDigests {
  std::string_view path;
  std::span<const std::string_view> digests;
};

// Every digest reads "'sha256-" + base64 of the digest + "'". All lists are constant data.
struct EmbeddedFileTable {
  std::span<const EmbeddedFile> files;               // ascending by path
  std::span<const std::string_view> script_digests;  // one per .js file, ascending
  std::span<const PageDigests> pages;                // ascending by path
};

// `key` as `path_key` forms it. None when no file has that key or its data does not unpack.
std::optional<std::string> lookup_embedded_file(const EmbeddedFileTable& table,
                                                std::string_view key);

// Empty when the page has no inline scripts or is not in the table.
std::span<const std::string_view> page_digests(const EmbeddedFileTable& table,
                                               std::string_view key);

}  // namespace tessaryn::context
