#include "securestore/store_file_format.hpp"

#include <nlohmann/json.hpp>

#include "text/utf8.hpp"

namespace tessaryn::securestore {
namespace {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += "\\u00";
          out += kHex[(c >> 4) & 0xF];
          out += kHex[c & 0xF];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace

std::string encode_store(const StoreMap& map) {
  std::string out = "{";
  for (const auto& [key, value] : map) {
    if (out.size() > 1) out += ',';
    append_json_string(out, key);
    out += ':';
    append_json_string(out, value);
  }
  out += '}';
  return out;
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
