#pragma once
// The inline scripts of an HTML page, as the browser will hash them for its policy check.

#include <string>
#include <string_view>
#include <vector>

namespace tessaryn::tools {

// The text of every script element without a "src" attribute and with a non-empty body, in
// the order of the document, with line breaks normalised as the HTML parser does.
std::vector<std::string> inline_scripts(std::string_view html);

}  // namespace tessaryn::tools
