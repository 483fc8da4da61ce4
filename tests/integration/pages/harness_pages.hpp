#pragma once
// What the test windows load: the test suite at the window URL, the program's real page
// shell at "/real.html", copies of it that the policy must stop, and the test's own scripts;
// everything else comes from the program's embedded files. The shell and its copies sit beside
// the site's root, as the page shell does, because the page loads its files relative to itself.

#include <filesystem>
#include <string_view>

#include "context/application_context.hpp"
#include "platform/web_host.hpp"

namespace tessaryn::testing {

// `pages` is the folder of the test's own pages. Main thread.
platform::PageResponse serve_harness_page(const context::ApplicationContext& context,
                                          const std::filesystem::path& pages,
                                          std::string_view path);

}  // namespace tessaryn::testing
