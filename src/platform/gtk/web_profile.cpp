#include "platform/gtk/web_profile.hpp"

#include <libsoup/soup.h>

#include <exception>
#include <utility>

namespace tessaryn::platform::gtk {

namespace {

// Only for a server that failed outright; the page server's own answers carry the page
// policy. Nothing of such an answer may run or load.
constexpr const char* kLockedPolicy = "default-src 'none'";

PageResponse internal_error(std::string body) {
  return PageResponse{.status = 500,
                      .content_type = "text/plain; charset=utf-8",
                      .headers = {{std::string(kPolicyHeader), kLockedPolicy}},
                      .body = std::move(body)};
}

// Every web process of the context gets these; they reach only processes started after the
// context exists, so they are given at its construction. None when the engine refuses one
// (each threshold must lie above the one below it).
WebKitMemoryPressureSettings* memory_pressure_settings(const WebProcessMemory& memory) {
  WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(settings, memory.limit_mib);
  webkit_memory_pressure_settings_set_kill_threshold(settings, memory.kill_threshold);
  webkit_memory_pressure_settings_set_strict_threshold(settings, memory.strict_threshold);
  webkit_memory_pressure_settings_set_conservative_threshold(settings,
                                                             memory.conservative_threshold);
  const bool taken =
      webkit_memory_pressure_settings_get_memory_limit(settings) == memory.limit_mib &&
      webkit_memory_pressure_settings_get_kill_threshold(settings) == memory.kill_threshold &&
      webkit_memory_pressure_settings_get_strict_threshold(settings) == memory.strict_threshold &&
      webkit_memory_pressure_settings_get_conservative_threshold(settings) ==
          memory.conservative_threshold;
  if (!taken) {
    webkit_memory_pressure_settings_free(settings);
    return nullptr;
  }
  return settings;
}

void finish(WebKitURISchemeRequest* request, const PageResponse& page) {
  g_autoptr(GBytes) bytes = g_bytes_new(page.body.data(), page.body.size());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
  // The header set replaces every header of the response, Content-Type included.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", page.content_type.c_str());
  for (const auto& [name, value] : page.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

std::expected<std::unique_ptr<WebProfile>, std::string> WebProfile::create(
    const std::filesystem::path& data_directory, const std::filesystem::path& cache_directory,
    PageServer serve_page, Compositing compositing, const std::optional<WebProcessMemory>& memory) {
  std::unique_ptr<WebProfile> profile(new WebProfile(std::move(serve_page)));
  const auto data = (data_directory / "webview").string();
  const auto cache = (cache_directory / "webview").string();
  g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  g_autoptr(WebKitMemoryPressureSettings) pressure =
      memory ? memory_pressure_settings(*memory) : webkit_memory_pressure_settings_new();
  if (pressure == nullptr) {
    return std::unexpected("the web processes' memory settings are out of the engine's range");
  }
  profile->context_.reset(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                      "memory-pressure-settings", pressure, nullptr)));
  if (!profile->context_) {
    return std::unexpected("the web context cannot be created");
  }
  WebKitWebContext* context = profile->context_.get();
  const std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &WebProfile::answer_page_request,
                                         profile.get(), nullptr);
  // Secure, so the page is a secure context (storage, crypto, wake lock); CORS-enabled, so
  // module scripts and fetches of the page's own files work.
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  profile->settings_.reset(webkit_settings_new());
  if (compositing == Compositing::off) {
    webkit_settings_set_hardware_acceleration_policy(profile->settings_.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  return profile;
}

// Main thread, for every request of the host's scheme.
void WebProfile::answer_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* self = static_cast<const WebProfile*>(data);
  g_autoptr(GUri) address =
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr);
  const char* host = address != nullptr ? g_uri_get_host(address) : nullptr;
  const char* path = webkit_uri_scheme_request_get_path(request);
  const PageRequest page{.host = host != nullptr ? host : "",
                         .port = address != nullptr ? g_uri_get_port(address) : -1,
                         .path = path != nullptr ? path : "/"};
  try {
    finish(request, self->serve_page_(page));
  } catch (const std::exception& error) {
    finish(request, internal_error(error.what()));
  } catch (...) {
    finish(request, internal_error("internal error"));
  }
}

}  // namespace tessaryn::platform::gtk
