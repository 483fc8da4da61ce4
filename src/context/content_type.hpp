#pragma once
// The Content-Type of a served file: by its bytes for the binary kinds the player ships
// (fonts), else by the extension of the requested path.

#include <string_view>

namespace tessaryn::context {

// `requested_path` is the decoded request path; a path without a known extension is HTML.
std::string_view content_type_for(std::string_view requested_path, std::string_view body);

}  // namespace tessaryn::context
