/*
 * Tests content_type_for, which picks a media type from font signature bytes first and from the
 * path's extension second.
 */
#include "context/content_type.hpp"

#include <gtest/gtest.h>

namespace tessaryn::context {
namespace {

TEST(ContentType, follows_font_bytes_then_extension) {
  struct Case {
    std::string_view path;
    std::string_view body;
    std::string_view type;
  };
  // A path with no extension or an unlisted one falls back to text/html. A dot in a directory
  // name, as in "assets.d/pairing", does not count as an extension. The TTF body gives its length
  // explicitly because it holds NUL bytes.
  const Case cases[] = {
      {"index.html", "<!doctype html>", "text/html"},
      {"assets/index-c64JCyHG.js", "export{}", "text/javascript"},
      {"sw.js", "self", "text/javascript"},
      {"assets/index-Bq62DEUF.css", "#root{}", "text/css"},
      {"config.json", "{}", "application/json"},
      {"assets/archivo-latin.woff2", "wOF2\x00\x01", "font/woff2"},
      {"assets/archivo.woff", "wOFF\x00\x01", "font/woff"},
      {"assets/font.ttf", std::string_view("\x00\x01\x00\x00\x00", 5), "font/ttf"},
      // The bytes of a font win over a wrong name.
      {"assets/font.js", "wOF2", "font/woff2"},
      {"pairing", "<!doctype html>", "text/html"},
      {"assets.d/pairing", "<!doctype html>", "text/html"},
      {"readme.txt", "text", "text/html"},
      {"assets/logo.svg", "<svg/>", "image/svg+xml"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(content_type_for(c.path, c.body), c.type) << c.path;
  }
}

}  // namespace
}  // namespace tessaryn::context
