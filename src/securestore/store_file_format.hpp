#pragma once
// The store file: one compact JSON object of string keys to string values, UTF-8 without a
// byte-order mark, replaced whole through a temporary file beside it.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tessaryn::securestore {

using StoreMap = std::map<std::string, std::string>;

inline constexpr char kStoreFileName[] = "secure-store.json";

// Far above a handful of keys, yet bounded: the store never writes what it would refuse to read.
inline constexpr std::size_t kMaxStoreFileBytes = 8 * 1024 * 1024;

// No blanks; quote, backslash and control characters escaped; everything else raw UTF-8.
std::string encode_store(const StoreMap& map);

// No value unless the bytes are UTF-8 holding exactly one JSON object of string values
// (blanks around tokens allowed). A key that occurs twice keeps its last value.
std::optional<StoreMap> decode_store(std::string_view bytes);

// The store's path with its extension replaced by "json.tmp".
std::filesystem::path temporary_path(const std::filesystem::path& store);

}  // namespace tessaryn::securestore
