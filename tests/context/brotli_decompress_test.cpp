/*
 * Tests brotli_decompress, which takes a compressed stream and the size recorded for its output.
 * The streams come from the tool-side compressor, and only a complete stream whose output is
 * exactly the recorded size unpacks.
 */
#include "platform/brotli/brotli_decompress.hpp"

#include <gtest/gtest.h>

#include "embedding/brotli_compress.hpp"

namespace tessaryn::platform {
namespace {

std::span<const unsigned char> bytes_of(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(BrotliDecompress, unpacks_only_a_whole_stream_of_the_recorded_size) {
  const std::string file(100'000, 'x');
  const std::string stream = *tools::brotli_compress(file);
  const std::string with_trailing_byte = stream + '\0';
  const std::string truncated = stream.substr(0, stream.size() - 1);
  struct Case {
    const char* what;
    const std::string& stream;
    std::size_t size;
    bool unpacks;
  };
  const Case cases[] = {
      {"whole stream, recorded size", stream, file.size(), true},
      // The output stays within the recorded size however much the stream holds.
      {"stream larger than recorded", stream, 10, false},
      {"stream smaller than recorded", stream, file.size() + 1, false},
      {"bytes after the stream", with_trailing_byte, file.size(), false},
      {"stream cut short", truncated, file.size(), false},
  };
  for (const Case& c : cases) {
    const auto unpacked = brotli_decompress(bytes_of(c.stream), c.size);
    EXPECT_EQ(unpacked.has_value(), c.unpacks) << c.what;
    // Contents are compared only where success is expected, so an unexpected success is reported
    // once, by the check above.
    if (unpacked && c.unpacks) {
      EXPECT_TRUE(*unpacked == file) << c.what;
    }
  }
}

TEST(BrotliDecompress, an_empty_file_unpacks_to_nothing) {
  const std::string stream = *tools::brotli_compress("");
  EXPECT_EQ(brotli_decompress(bytes_of(stream), 0), std::string());
  // An empty span is not a stream at all, so it is refused even with a recorded size of zero,
  // while the compressed empty file unpacks.
  EXPECT_FALSE(brotli_decompress({}, 0).has_value());
}

}  // namespace
}  // namespace tessaryn::platform
