#pragma once
// The Content-Type of a served file: by its bytes for the binary kinds the player ships
// (fonts), else by the extension of the file's path.

#include <string_view>

namespace tessaryn::context {

// `path` is the path of the file that answers, which for a name that names no file is the
// page shell's; a path without a known extension is HTML.
std::string_view content_type_for(std::string_view path, std::string_view body);

}  // namespace tessaryn::context
