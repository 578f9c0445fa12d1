// The main frame's scroll events as the web-process extension sends them.
#pragma once
#include <webkit/webkit.h>

#include <functional>

#include "platform/webView.h"

namespace corva {

class WebKitScrollEvents {
 public:
  WebKitScrollEvents(WebKitWebView* view, std::function<void(const ScrollSample&)> observer);
  ~WebKitScrollEvents();
  WebKitScrollEvents(const WebKitScrollEvents&) = delete;
  WebKitScrollEvents& operator=(const WebKitScrollEvents&) = delete;

 private:
  static gboolean onMessage(WebKitWebView*, WebKitUserMessage* message, gpointer self);
  WebKitWebView* m_view;
  gulong m_handler = 0;
  std::function<void(const ScrollSample&)> m_observer;
};

}  // namespace corva
