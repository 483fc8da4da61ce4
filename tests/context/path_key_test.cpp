#include "context/path_key.hpp"

#include <gtest/gtest.h>

namespace tessaryn::context {
namespace {

TEST(PathKey, request_paths_become_file_keys) {
  struct Case {
    std::string_view request;
    std::string_view key;
  };
  const Case cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/index-c64JCyHG.js", "/assets/index-c64JCyHG.js"},
      {"/assets/index-c64JCyHG.js/", "/assets/index-c64JCyHG.js"},
      // An encoded "/" separates parts like a plain one.
      {"/assets%2Findex-c64JCyHG.js", "/assets/index-c64JCyHG.js"},
      {"/assets%2findex-c64JCyHG.js", "/assets/index-c64JCyHG.js"},
      {"/%61ssets/x.js", "/assets/x.js"},
      {"\\assets\\x.js", "/assets/x.js"},
      {"//assets///x.js", "/assets/x.js"},
      {"/./assets/./x.js", "/assets/x.js"},
      // ".." is never resolved, so it cannot climb to another stored file.
      {"/assets/../index.html", "/assets/../index.html"},
      {"/%2e%2e/index.html", "/../index.html"},
      {"/assets/..%2Findex.html", "/assets/../index.html"},
      // Only one trailing "/" is dropped before decoding.
      {"/assets//", "/assets"},
      {"/%E2%82%AC.js", "/\u20AC.js"},
      {"/%FF.js", "/\uFFFD.js"},
      {"/%E2%82.js", "/\uFFFD.js"},
      {"/%ED%A0%80", "/\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate is no UTF-8
      {"/100%.js", "/100%.js"},
      {"/%zz%4", "/%zz%4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(path_key(decode_request_path(c.request)), c.key) << c.request;
  }
}

TEST(PathKey, empty_path_names_the_page_shell) {
  EXPECT_EQ(decode_request_path(""), "index.html");
  EXPECT_EQ(decode_request_path("/"), "index.html");
  EXPECT_EQ(decode_request_path("/sw.js"), "sw.js");
}

}  // namespace
}  // namespace tessaryn::context
