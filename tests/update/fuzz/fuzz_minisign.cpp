// Any public key or signature text: parsing and verifying never crash. The input is tried as it
// comes, and as a public-key file and a signature file separated by a NUL byte, each
// base64-encoded as the configuration and the manifest carry them, so that the fuzzer reaches the
// structure inside the files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/base64_encode.hpp"
#include "update/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tessaryn::update;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)parse_minisign_public_key(input);
  (void)parse_minisign_signature(input);

  std::size_t separator = input.find('\0');
  if (separator == std::string_view::npos) return 0;
  auto key = parse_minisign_public_key(testing::base64_encode(input.substr(0, separator)));
  auto signature = parse_minisign_signature(testing::base64_encode(input.substr(separator + 1)));
  if (key && signature) {
    (void)verify_minisign(*key, *signature, {reinterpret_cast<const unsigned char*>(data), size});
  }
  return 0;
}
