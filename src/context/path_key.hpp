#pragma once
// How a request path of the host's own origin becomes the key of an embedded file.

#include <string>
#include <string_view>

namespace tessaryn::context {

// One trailing "/" dropped, percent-decoded (invalid UTF-8 becomes U+FFFD); empty means
// "index.html"; one leading "/" dropped.
std::string decode_request_path(std::string_view request_path);

// "/" + the parts of `path` joined by "/": "/" and "\" separate parts, empty and "." parts
// are dropped, ".." parts stay as they are, so a key with ".." never names a stored file.
std::string path_key(std::string_view path);

}  // namespace tessaryn::context
