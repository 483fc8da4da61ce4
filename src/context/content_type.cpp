/*
 * Picks a served file's Content-Type from its leading bytes, then from the extension of its path,
 * and falls back to HTML when neither is recognised.
 */
#include "context/content_type.hpp"

#include <array>
#include <utility>

namespace tessaryn::context {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// These are checked before the extension, so a font is typed by its contents whatever its name.
constexpr std::array kSignatures = {
    Pair{std::string_view("wOF2"), "font/woff2"},
    Pair{std::string_view("wOFF"), "font/woff"},
    Pair{std::string_view("OTTO"), "font/otf"},
    Pair{std::string_view("\x00\x01\x00\x00", 4), "font/ttf"},
};

// Module scripts are refused under any type but a JavaScript one, so these must be exact.
constexpr std::array kExtensions = {
    Pair{".html", "text/html"},        Pair{".js", "text/javascript"}, Pair{".css", "text/css"},
    Pair{".json", "application/json"}, Pair{".svg", "image/svg+xml"},  Pair{".png", "image/png"},
};

constexpr std::string_view kHtml = "text/html";

}  // namespace

std::string_view content_type_for(std::string_view path, std::string_view body) {
  for (const auto& [signature, type] : kSignatures) {
    if (body.starts_with(signature)) return type;
  }
  // For a path with no separator, find_last_of gives npos and npos + 1 wraps to 0. Example:
  // "/a.b/file" has its dot at 2, before name_start 5, so it has no extension and is served as
  // HTML.
  const std::size_t name_start = path.find_last_of("/\\") + 1;
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || dot < name_start) return kHtml;
  const std::string_view extension = path.substr(dot);
  // The comparison is case-sensitive: ".JS" is served as HTML.
  for (const auto& [known, type] : kExtensions) {
    if (extension == known) return type;
  }
  return kHtml;
}

}  // namespace tessaryn::context
