#pragma once
// The command channel of one web view: the `desktopHost` global injected into the host's
// own pages, and the script message handler that turns its messages into command calls.

#include <webkit2/webkit2.h>

#include <string>

#include "platform/gtk/gobject_ptr.hpp"
#include "platform/gtk/main_thread.hpp"
#include "platform/web_host.hpp"

namespace tessaryn::platform::gtk {

// A fresh random token per launch: frames that did not get the injected script cannot know
// it, so their messages are refused.
std::string make_channel_token();

class CommandChannel {
 public:
  // `label` names the window whose view will use manager(); the handler and the main thread
  // outlive the channel. Main thread.
  CommandChannel(std::string label, const std::string& token, CommandHandler& handler,
                 MainThread& main_thread);
  ~CommandChannel();
  CommandChannel(const CommandChannel&) = delete;
  CommandChannel& operator=(const CommandChannel&) = delete;

  WebKitUserContentManager* manager() const { return manager_.get(); }
  // The view whose top-level address each call reports.
  void attach(WebKitWebView* view) { view_ = view; }

 private:
  static gboolean receive(WebKitUserContentManager* manager, JSCValue* message,
                          WebKitScriptMessageReply* reply, gpointer self);

  std::string label_;
  std::string token_;
  CommandHandler& handler_;
  MainThread& main_thread_;
  GObjectPtr<WebKitUserContentManager> manager_;
  WebKitWebView* view_ = nullptr;
};

}  // namespace tessaryn::platform::gtk
