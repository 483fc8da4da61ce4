#include "securestore/secure_store.hpp"

namespace tessaryn::securestore {

std::expected<std::optional<std::string>, std::string> secure_get(const std::string&) {
  return std::unexpected("secure store unavailable");
}
std::expected<void, std::string> secure_set(const std::string&, const std::string&) {
  return std::unexpected("secure store unavailable");
}
std::expected<void, std::string> secure_delete(const std::string&) {
  return std::unexpected("secure store unavailable");
}
void fix_storage_mode(const std::string&) {}

}  // namespace tessaryn::securestore
