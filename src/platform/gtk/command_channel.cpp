#include "platform/gtk/command_channel.hpp"

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <memory>
#include <utility>

#include "platform/random_u64.hpp"

namespace tessaryn::platform::gtk {

namespace {

constexpr const char* kHandlerName = "tessaryn";
constexpr const char* kReplySignal = "script-message-with-reply-received::tessaryn";

// Every call resolves with an envelope that the injected script unwraps, so a failure
// rejects the page's promise with the plain error text rather than an Error object.
// Only a document of the host's own origin, without a port, that the host served as a page
// gets the global: its error answers are plain text.
constexpr const char* kInjectedScript = R"JS((function () {
  if (location.protocol + "//" + location.host !== "@ORIGIN@") { return; }
  if (document.contentType !== "text/html") { return; }
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.tessaryn;
  if (!channel) { return; }
  var token = "@TOKEN@";
  function invoke(name, args) {
    return channel.postMessage({ token: token, name: String(name), args: args === undefined ? {} : args })
      .then(function (reply) {
        if (reply && reply.ok === true) { return reply.value; }
        throw (reply && typeof reply.error === "string") ? reply.error : "no reply";
      });
  }
  Object.defineProperty(window, "desktopHost", {
    value: Object.freeze({ core: Object.freeze({ invoke: invoke }) }),
    enumerable: false, configurable: false, writable: false
  });
})();)JS";

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const {
    webkit_script_message_reply_unref(reply);
  }
};
using ReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ReplyUnref>;

// Main thread.
void send_reply(WebKitScriptMessageReply* reply, JSCContext* context,
                const std::expected<std::string, std::string>& result) {
  g_autoptr(JSCValue) envelope = jsc_value_new_object(context, nullptr, nullptr);
  g_autoptr(JSCValue) value = result ? jsc_value_new_from_json(context, result->c_str()) : nullptr;
  const bool ok = result.has_value() && value != nullptr;
  g_autoptr(JSCValue) ok_value = jsc_value_new_boolean(context, ok);
  jsc_value_object_set_property(envelope, "ok", ok_value);
  if (ok) {
    jsc_value_object_set_property(envelope, "value", value);
  } else {
    const std::string text = result ? "the reply is not JSON" : result.error();
    // With its length: a refusal names the command as asked, NUL characters included.
    g_autoptr(GBytes) bytes = g_bytes_new(text.data(), text.size());
    g_autoptr(JSCValue) error = jsc_value_new_string_from_bytes(context, bytes);
    jsc_value_object_set_property(envelope, "error", error);
  }
  webkit_script_message_reply_return_value(reply, envelope);
}

// Answers one call exactly once, from any thread; a call dropped unanswered is answered
// as not found.
class PendingReply {
 public:
  PendingReply(MainThread& main_thread, std::string name, WebKitScriptMessageReply* reply,
               JSCContext* context)
      : main_thread_(main_thread),
        name_(std::move(name)),
        reply_(webkit_script_message_reply_ref(reply)),
        context_(add_ref(context)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  ~PendingReply() {
    if (!answered_.load()) {
      answer(std::unexpected("command " + name_ + " not found"));
    }
  }

  void answer(std::expected<std::string, std::string> result) {
    if (answered_.exchange(true)) {
      return;
    }
    // The job takes the only references, so the reply and the JavaScript context are
    // released where the job is, on the main thread, never on the answering worker.
    auto job = [reply = std::make_shared<ReplyPtr>(std::move(reply_)),
                context = std::make_shared<GObjectPtr<JSCContext>>(std::move(context_)),
                result = std::move(result)] { send_reply(reply->get(), context->get(), result); };
    if (main_thread_.is_current()) {
      job();
    } else {
      (void)main_thread_.post(std::move(job));
    }
  }

 private:
  MainThread& main_thread_;
  std::string name_;
  ReplyPtr reply_;
  GObjectPtr<JSCContext> context_;
  std::atomic<bool> answered_ = false;
};

// The whole text with its length: a C string would end at the first NUL, and
// "get_monitors\u0000x" would pass for get_monitors.
std::string string_member(JSCValue* object, const char* name) {
  g_autoptr(JSCValue) member = jsc_value_object_get_property(object, name);
  if (member == nullptr || !jsc_value_is_string(member)) {
    return {};
  }
  g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(member);
  if (bytes == nullptr) {
    return {};
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return data != nullptr ? std::string(data, size) : std::string();
}

// A value that has no JSON form (a function, a cycle) gives the empty text, which the
// command reads as arguments that are not valid JSON.
std::string json_member(JSCValue* object, const char* name) {
  g_autoptr(JSCValue) member = jsc_value_object_get_property(object, name);
  if (member == nullptr || jsc_value_is_undefined(member)) {
    return "{}";
  }
  g_autofree gchar* json = jsc_value_to_json(member, 0);
  return json != nullptr ? json : "";
}

// The page in the view is one that the host served: an error answer of the host's scheme
// (another origin, a port) carries no channel even if a script of its own found the handler.
bool shows_served_page(WebKitWebView* view) {
  WebKitWebResource* resource = view != nullptr ? webkit_web_view_get_main_resource(view) : nullptr;
  WebKitURIResponse* response =
      resource != nullptr ? webkit_web_resource_get_response(resource) : nullptr;
  return response != nullptr && webkit_uri_response_get_status_code(response) == 200 &&
         g_strcmp0(webkit_uri_response_get_mime_type(response), "text/html") == 0;
}

bool same_token(const std::string& given, const std::string& expected) {
  if (given.size() != expected.size()) {
    return false;
  }
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return difference == 0;
}

}  // namespace

std::string make_channel_token() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (int word = 0; word < 4; ++word) {
    const auto random = random_u64();
    if (!random) {
      // Without randomness the channel cannot be protected; nothing sensible can follow.
      std::fputs("tessaryn: no random source for the command channel\n", stderr);
      std::abort();
    }
    for (int shift = 60; shift >= 0; shift -= 4) token.push_back(kHex[(*random >> shift) & 0xf]);
  }
  return token;
}

CommandChannel::CommandChannel(std::string label, const std::string& token, CommandHandler& handler,
                               MainThread& main_thread)
    : label_(std::move(label)),
      token_(token),
      handler_(handler),
      main_thread_(main_thread),
      manager_(webkit_user_content_manager_new()) {
  std::string source = kInjectedScript;
  source.replace(source.find("@ORIGIN@"), 8, kPageOrigin);
  source.replace(source.find("@TOKEN@"), 7, token_);
  const std::string origin_pattern = std::string(kPageOrigin) + "/*";
  const gchar* const allow_list[] = {origin_pattern.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager_.get(), script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_.get(),
                                                                         kHandlerName, nullptr);
  g_signal_connect(manager_.get(), kReplySignal, G_CALLBACK(&CommandChannel::receive), this);
}

CommandChannel::~CommandChannel() {
  g_signal_handlers_disconnect_by_data(manager_.get(), this);
  webkit_user_content_manager_unregister_script_message_handler(manager_.get(), kHandlerName);
}

// Main thread, for every message of every frame of the view.
gboolean CommandChannel::receive(WebKitUserContentManager*, JSCValue* message,
                                 WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<CommandChannel*>(data);
  const bool is_object = jsc_value_is_object(message);
  std::string name = is_object ? string_member(message, "name") : std::string();
  auto pending = std::make_shared<PendingReply>(self->main_thread_, name, reply,
                                                jsc_value_get_context(message));
  if (!is_object || !same_token(string_member(message, "token"), self->token_) ||
      !shows_served_page(self->view_)) {
    pending->answer(std::unexpected("command " + name + " not allowed"));
    return TRUE;
  }
  const gchar* uri = self->view_ != nullptr ? webkit_web_view_get_uri(self->view_) : nullptr;
  CommandCall call{.window_label = self->label_,
                   .page_url = uri != nullptr ? uri : "",
                   .name = std::move(name),
                   .args_json = json_member(message, "args"),
                   .reply = [pending](std::expected<std::string, std::string> result) {
                     pending->answer(std::move(result));
                   }};
  pending.reset();
  try {
    self->handler_(std::move(call));
  } catch (...) {
    // The dropped call answers itself as not found.
  }
  return TRUE;
}

}  // namespace tessaryn::platform::gtk
