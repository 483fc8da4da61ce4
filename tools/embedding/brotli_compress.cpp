/*
 * Compresses the whole input in one call at maximum quality into a buffer sized for the worst
 * case. It then trims the buffer to the bytes written, and a failed encode yields an error string.
 */
#include "embedding/brotli_compress.hpp"

#include <brotli/encode.h>

namespace tessaryn::tools {

std::expected<std::string, std::string> brotli_compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    return std::unexpected(std::string("brotli compression failed"));
  }
  out.resize(size);
  return out;
}

}  // namespace tessaryn::tools
