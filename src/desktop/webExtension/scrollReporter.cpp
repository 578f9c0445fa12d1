// The main frame's scroll events, read in a script world of our own (page scripts cannot
// replace what it reads) and sent to the web view as user messages. Subframes never report.
#include "desktop/webExtension/scrollReporter.h"

#include <string>

#include "desktop/gref.h"

namespace corva {

namespace {
WebKitWebProcessExtension* g_extension = nullptr;
WebKitScriptWorld* g_world = nullptr;

void report(double offset, double visible, double content, gpointer pageId) {
  if (!g_extension) return;
  WebKitWebPage* page =
      webkit_web_process_extension_get_page(g_extension, GPOINTER_TO_UINT(pageId));
  if (!page) return;
  WebKitUserMessage* message =
      webkit_user_message_new(kScrollMessageName, g_variant_new("(ddd)", offset, visible, content));
  webkit_web_page_send_message_to_view(page, message, nullptr, nullptr, nullptr);
}

void onWindowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  auto context =
      GRef<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, g_world));
  auto send = GRef<JSCValue>::adopt(
      jsc_value_new_function(context.get(), "corvaScroll", G_CALLBACK(report),
                             GUINT_TO_POINTER(webkit_web_page_get_id(page)), nullptr, G_TYPE_NONE,
                             3, G_TYPE_DOUBLE, G_TYPE_DOUBLE, G_TYPE_DOUBLE));
  jsc_context_set_value(context.get(), "__corvaScroll", send.get());
  // At most one report per frame; the load event gives the first content height.
  static const char script[] =
      "(function(send){var queued=false;"
      "function post(){queued=false;var d=document.scrollingElement||document.documentElement;"
      "send(window.scrollY,window.innerHeight,d?d.scrollHeight:0);}"
      "function queue(){if(!queued){queued=true;requestAnimationFrame(post);}}"
      "window.addEventListener('scroll',queue,{passive:true});"
      "window.addEventListener('load',queue);})(__corvaScroll);delete __corvaScroll;";
  auto result = GRef<JSCValue>::adopt(jsc_context_evaluate(context.get(), script, -1));
}
}  // namespace

void installScrollReporter(WebKitWebProcessExtension* extension) {
  g_extension = extension;
  g_world = webkit_script_world_new_with_name("corvamall-scroll");
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(onWindowObjectCleared), nullptr);
}

}  // namespace corva
