// Any body a release server may send: parsing and choosing this platform's entry never crash.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/release_manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  auto manifest = tessaryn::update::parse_release_manifest(body);
  if (manifest) (void)tessaryn::update::select_release_entry(*manifest);
  (void)tessaryn::update::parse_semantic_version(body);
  return 0;
}
