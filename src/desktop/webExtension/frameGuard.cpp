// Web-process extension: in every frame whose origin is not the store's (cross-origin iframes
// and the about:blank or srcdoc frames they create), alert texts are marked, so the app shows
// them as ordinary alerts instead of honouring them as messages from the store's page.
#include <webkit/webkit-web-process-extension.h>

#include <string>

#include "desktop/frameGuardProtocol.h"
#include "desktop/gref.h"
#include "desktop/webExtension/scrollReporter.h"

namespace {

std::string g_storeOrigin;

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) continue;
    out += c;
  }
  return out + "\"";
}

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  if (webkit_frame_is_main_frame(frame)) return;
  auto context =
      corva::GRef<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  // self.origin is the frame's security origin: about:blank and srcdoc frames inherit their
  // creator's. The replacement cannot be removed or overwritten by the frame.
  std::string script =
      "(function(){var store=" + quoted(g_storeOrigin) +
      ";if(self.origin===store)return;var marker=" + quoted(corva::kOtherOriginFrameMarker) +
      ";var plain=window.alert;Object.defineProperty(window,'alert',{value:function(m){"
      "return plain.call(window,marker+String(m));},writable:false,configurable:false});})();";
  auto result = corva::GRef<JSCValue>::adopt(
      jsc_context_evaluate(context.get(), script.c_str(), static_cast<gssize>(script.size())));
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, const GVariant* userData) {
  corva::installScrollReporter(extension);
  if (userData && g_variant_is_of_type(const_cast<GVariant*>(userData), G_VARIANT_TYPE_STRING)) {
    g_storeOrigin = g_variant_get_string(const_cast<GVariant*>(userData), nullptr);
  }
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(onWindowObjectCleared), nullptr);
}
