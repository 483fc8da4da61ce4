#pragma once
// The page the windows show until the embedded player files are served.

#include <string_view>

#include "platform/web_host.hpp"

namespace tessaryn::shell {

// Main thread.
platform::PageResponse serve_placeholder_page(std::string_view path);

}  // namespace tessaryn::shell
