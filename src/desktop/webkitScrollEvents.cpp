/*
 * Turns each scroll user message the web view receives into a ScrollSample for the observer; the
 * constructor connects the handler with this object as data, and the destructor disconnects it so
 * no message reaches a destroyed object.
 */
#include "desktop/webkitScrollEvents.h"

#include <cmath>
#include <cstring>

#include "desktop/scrollProtocol.h"

namespace corva {

WebKitScrollEvents::WebKitScrollEvents(WebKitWebView* view,
                                       std::function<void(const ScrollSample&)> observer)
    : m_view(view), m_observer(std::move(observer)) {
  m_handler = g_signal_connect(view, "user-message-received", G_CALLBACK(&onMessage), this);
}

WebKitScrollEvents::~WebKitScrollEvents() {
  if (m_handler) g_signal_handler_disconnect(m_view, m_handler);
}

gboolean WebKitScrollEvents::onMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  // FALSE leaves messages of other names to other handlers; a message with this name is always
  // claimed (TRUE), even when it is dropped.
  if (std::strcmp(webkit_user_message_get_name(message), kScrollMessageName) != 0) return FALSE;
  auto* self = static_cast<WebKitScrollEvents*>(data);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ddd)"))) return TRUE;
  ScrollSample sample;
  g_variant_get(params, "(ddd)", &sample.offsetY, &sample.visibleHeight, &sample.contentHeight);
  // Numbers from a web process: only finite, non-negative sizes reach the rule.
  if (!std::isfinite(sample.offsetY) || !std::isfinite(sample.visibleHeight) ||
      !std::isfinite(sample.contentHeight) || sample.visibleHeight < 0 ||
      sample.contentHeight < 0) {
    // A NaN offset or a visibleHeight of -1 stops here; a negative offsetY still passes.
    return TRUE;
  }
  if (self->m_observer) self->m_observer(sample);
  return TRUE;
}

}  // namespace corva
