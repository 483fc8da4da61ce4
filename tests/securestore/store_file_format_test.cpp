/*
 * Tests encode_store and decode_store, the format of the store file: one compact JSON object whose
 * members are all strings. Encoding escapes as little as JSON permits and writes other characters
 * raw. Decoding accepts nothing but such an object with optional whitespace around it.
 * temporary_path derives the name of the file that a new store is written to before it replaces
 * the old one.
 */
#include "securestore/store_file_format.hpp"

#include <gtest/gtest.h>

namespace tessaryn::securestore {
namespace {

TEST(StoreFileFormat, writes_compact_object) {
  EXPECT_EQ(encode_store({}), "{}");
  EXPECT_EQ(encode_store({{"a", "1"}}), R"({"a":"1"})");
  const std::string two = encode_store({{"a", "1"}, {"b", ""}});
  // Either member order is accepted, because the test does not depend on how the map orders its
  // keys.
  EXPECT_TRUE(two == R"({"a":"1","b":""})" || two == R"({"b":"","a":"1"})") << two;
}

TEST(StoreFileFormat, escapes_only_quote_backslash_and_control_characters) {
  struct Case {
    std::string raw;
    std::string written;
  };
  const Case cases[] = {
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"\b\t\n\f\r", R"(\b\t\n\f\r)"},
      {std::string(1, '\0'), R"(\u0000)"},
      {"\x01", R"(\u0001)"},
      {"\x1f", R"(\u001f)"},
      {"\x0b", R"(\u000b)"},
      {"/", "/"},
      {"\x7f", "\x7f"},
      {"ğüşİ é 😀", "ğüşİ é 😀"},
      {"a\"b\\c\nd\x01", R"(a\"b\\c\nd\u0001)"},
  };
  for (const Case& c : cases) {
    // Each raw string is used both as key and as value, and must also survive decoding its own
    // encoding.
    EXPECT_EQ(encode_store({{c.raw, c.raw}}), "{\"" + c.written + "\":\"" + c.written + "\"}")
        << c.written;
    EXPECT_EQ(decode_store(encode_store({{c.raw, c.raw}})), (StoreMap{{c.raw, c.raw}}))
        << c.written;
  }
}

TEST(StoreFileFormat, reads_objects_of_strings_and_nothing_else) {
  struct Case {
    std::string bytes;
    std::optional<StoreMap> map;
  };
  const Case cases[] = {
      {"{}", StoreMap{}},
      {"{}  \n\t\r\n", StoreMap{}},
      {" { \"a\" : \"1\" , \"b\":\"x\\u00e9\" } ", StoreMap{{"a", "1"}, {"b", "xé"}}},
      {R"({"a":"1","a":"2"})", StoreMap{{"a", "2"}}},
      {"", std::nullopt},
      {"[]", std::nullopt},
      {R"(["a"])", std::nullopt},
      {R"("a")", std::nullopt},
      {R"({"a":1})", std::nullopt},
      {R"({"a":null})", std::nullopt},
      {R"({"a":{"b":"c"}})", std::nullopt},
      {R"({"a":"1"} x)", std::nullopt},
      {R"({"a":"1"}{})", std::nullopt},
      {R"({"a":"1",})", std::nullopt},
      {"{\"a\":\"\xff\"}", std::nullopt},
      {"{\"a\":\"\xed\xa0\x80\"}", std::nullopt},  // a UTF-16 surrogate spelled in UTF-8
      {"\xEF\xBB\xBF{}", std::nullopt},
      {"{} // note", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_store(c.bytes), c.map) << c.bytes;
  }
}

TEST(StoreFileFormat, temporary_file_replaces_the_extension) {
  struct Case {
    const char* store;
    const char* temporary;
  };
  for (const Case& c : {
           // The last extension is swapped for ".json.tmp" and a name without one gets it
           // appended; a name made of a leading dot alone counts as having no extension, as
           // std::filesystem treats it.
           Case{"/data/app/secure-store.json", "/data/app/secure-store.json.tmp"},
           Case{"/data/app/store", "/data/app/store.json.tmp"},
           Case{"/data/app/store.txt", "/data/app/store.json.tmp"},
           Case{"/data/app/a.b.c", "/data/app/a.b.json.tmp"},
           Case{"/data/app/.hidden", "/data/app/.hidden.json.tmp"},
           Case{"secure-store.json", "secure-store.json.tmp"},
       }) {
    EXPECT_EQ(temporary_path(c.store).string(), c.temporary) << c.store;
  }
}

}  // namespace
}  // namespace tessaryn::securestore
