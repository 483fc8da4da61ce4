/*
 * Turns a request path into an embedded-file key in two steps. decode_request_path drops one
 * trailing and one leading slash and percent-decodes. path_key then treats both slash kinds as
 * separators and drops empty and "." parts.
 */
#include "context/path_key.hpp"

#include <optional>

#include "text/utf8.hpp"

namespace tessaryn::context {
namespace {

std::optional<unsigned char> hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned char>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned char>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned char>(c - 'A' + 10);
  return std::nullopt;
}

// A "%" that is not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // i + 2 < size requires both hex digits to lie inside the text, so a "%4" at the end stays
    // literal. Example: "a%2Fb" decodes to "a/b", and that slash then separates parts in path_key.
    if (text[i] == '%' && i + 2 < text.size()) {
      const auto high = hex_value(text[i + 1]);
      const auto low = hex_value(text[i + 2]);
      if (high && low) {
        // Any byte value can come out, so the result may not be valid UTF-8.
        out.push_back(static_cast<char>(*high << 4 | *low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::string decode_request_path(std::string_view request_path) {
  // Only one slash is removed: "dir//" becomes "dir/", whose empty last part path_key drops.
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = text::utf8_lossy(percent_decode(request_path));
  // Example: "/" loses its trailing slash, is empty here, and becomes "index.html".
  if (path.empty()) return "index.html";
  if (path.front() == '/') path.erase(0, 1);
  return path;
}

std::string path_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // The <= lets a path ending in a separator run once more on the empty tail, which is then
  // skipped. Example: "a\.\b/" gives "/a/b".
  while (start <= path.size()) {
    const std::size_t end = path.find_first_of("/\\", start);
    const std::string_view part =
        path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!part.empty() && part != ".") {
      key.push_back('/');
      key.append(part);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // A path made only of separators and "." parts gives "/".
  return key.empty() ? "/" : key;
}

}  // namespace tessaryn::context
