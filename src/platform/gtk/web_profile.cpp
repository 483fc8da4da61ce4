#include "platform/gtk/web_profile.hpp"

#include <libsoup/soup.h>

#include <exception>
#include <utility>

namespace tessaryn::platform::gtk {

namespace {

PageResponse plain_text(int status, std::string body) {
  return PageResponse{.status = status,
                      .content_type = "text/plain; charset=utf-8",
                      .headers = {},
                      .body = std::move(body)};
}

bool is_host_origin(const char* uri) {
  g_autoptr(GUri) parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  return parsed != nullptr &&
         g_strcmp0(g_uri_get_host(parsed), std::string(kPageHost).c_str()) == 0;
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
    PageServer serve_page, Compositing compositing) {
  std::unique_ptr<WebProfile> profile(new WebProfile(std::move(serve_page)));
  const auto data = (data_directory / "webview").string();
  const auto cache = (cache_directory / "webview").string();
  g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  profile->context_.reset(webkit_web_context_new_with_website_data_manager(manager));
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
  if (!is_host_origin(webkit_uri_scheme_request_get_uri(request))) {
    finish(request, plain_text(404, "not found"));
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  try {
    finish(request, self->serve_page_(path != nullptr ? path : "/"));
  } catch (const std::exception& error) {
    finish(request, plain_text(500, error.what()));
  } catch (...) {
    finish(request, plain_text(500, "internal error"));
  }
}

}  // namespace tessaryn::platform::gtk
