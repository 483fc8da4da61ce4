/*
 * Serves one fixed HTML page that shows the product name and, when the URL carries a `monitor`
 * query parameter, that monitor's number.
 */
#include "shell/placeholder_page.hpp"

namespace tessaryn::shell {

namespace {

// The page background equals kPageBackground in the player windows. The script reads the `monitor`
// parameter that player_window_url puts in each window's URL.
constexpr std::string_view kPage = R"HTML(<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Tessaryn</title>
<style>
  html, body { margin: 0; height: 100%; background: #0f0f12; color: #fafaf8;
    font-family: sans-serif; display: grid; place-items: center; }
  p { font-size: 4vmin; }
</style>
</head>
<body>
<p id="monitor">Tessaryn</p>
<script>
  var monitor = new URLSearchParams(location.search).get("monitor");
  if (monitor !== null) {
    document.getElementById("monitor").textContent = "Tessaryn \u2014 Monitor " + monitor;
  }
</script>
</body>
</html>
)HTML";

}  // namespace

// The path is ignored: every request gets status 200 and the same page.
platform::PageResponse serve_placeholder_page(std::string_view) {
  return platform::PageResponse{.status = 200,
                                .content_type = "text/html; charset=utf-8",
                                .headers = {},
                                .body = std::string(kPage)};
}

}  // namespace tessaryn::shell
