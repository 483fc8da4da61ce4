#pragma once
// The one web-view profile that every window shares: one web context, one website data
// manager with a persistent directory, the host's own page origin served by a hook, and the
// settings of every view.

#include <webkit2/webkit2.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/application.hpp"
#include "platform/gtk/gobject_ptr.hpp"
#include "platform/web_host.hpp"

namespace tessaryn::platform::gtk {

class WebProfile {
 public:
  // Main thread.
  static std::expected<std::unique_ptr<WebProfile>, std::string> create(
      const std::filesystem::path& data_directory, const std::filesystem::path& cache_directory,
      PageServer serve_page, Compositing compositing,
      const std::optional<WebProcessMemory>& memory);

  WebProfile(const WebProfile&) = delete;
  WebProfile& operator=(const WebProfile&) = delete;

  WebKitWebContext* context() const { return context_.get(); }
  WebKitSettings* view_settings() const { return settings_.get(); }

 private:
  explicit WebProfile(PageServer serve_page) : serve_page_(std::move(serve_page)) {}

  static void answer_page_request(WebKitURISchemeRequest* request, gpointer self);

  PageServer serve_page_;
  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitSettings> settings_;
};

}  // namespace tessaryn::platform::gtk
