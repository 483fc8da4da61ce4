#include "securestore/store_file_format.hpp"

#include <nlohmann/json.hpp>

#include "text/utf8.hpp"

namespace tessaryn::securestore {

std::string encode_store(const StoreMap& map) {
  // Compact, non-ASCII kept as UTF-8, control characters escaped: the store's written form.
  return nlohmann::json(map).dump(-1, ' ', /*ensure_ascii=*/false);
}

std::optional<StoreMap> decode_store(std::string_view bytes) {
  // The parser would skip a byte-order mark; the file format has none.
  if (bytes.starts_with("\xEF\xBB\xBF") || !text::is_valid_utf8(bytes)) return std::nullopt;
  const auto json = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  StoreMap map;
  for (const auto& [key, value] : json.items()) {
    if (!value.is_string()) return std::nullopt;
    map.emplace(key, value.get<std::string>());
  }
  return map;
}

std::filesystem::path temporary_path(const std::filesystem::path& store) {
  return std::filesystem::path(store).replace_extension("json.tmp");
}

}  // namespace tessaryn::securestore
