// Web-process extension: every frame's `alert` is replaced, before any page script runs, by a
// native function that raises the dialog through the engine's own `alert` (reached from an
// isolated script world, out of the page's reach). Only in the main frame, and only when its
// document's origin is the store's, does it put the per-run proof before the text; the app
// honours messages that carry it and no others.
#include <webkit/webkit-web-process-extension.h>

#include <string>
#include <unordered_map>

#include "desktop/frameGuardProtocol.h"
#include "desktop/gref.h"
#include "desktop/webExtension/appHeaders.h"
#include "desktop/webExtension/scrollReporter.h"
#include "platform/url.h"

namespace {

using corva::GCharPtr;
using corva::GRef;

std::string g_storeOrigin;
std::string g_proof;
GRef<WebKitScriptWorld> g_isolatedWorld;
// Counts the documents of each frame, so a function kept from an earlier document of the
// frame never proves anything for a later one.
std::unordered_map<guint64, guint64> g_documents;

struct AlertClosure {
  GWeakRef frame;
  guint64 frameId;
  guint64 document;
  bool storeDocument;
};

void freeClosure(gpointer data) {
  auto* closure = static_cast<AlertClosure*>(data);
  g_weak_ref_clear(&closure->frame);
  delete closure;
}

// The page's call of `alert(message)`.
void nativeAlert(GPtrArray* args, gpointer data) {
  auto* closure = static_cast<AlertClosure*>(data);
  std::string text;
  if (args && args->len > 0) {
    GCharPtr value(jsc_value_to_string(static_cast<JSCValue*>(g_ptr_array_index(args, 0))));
    if (!value) return;  // its conversion threw; the exception goes back to the page
    text = value.get();
  }
  auto frame = GRef<WebKitFrame>::adopt(static_cast<WebKitFrame*>(g_weak_ref_get(&closure->frame)));
  if (!frame) return;
  auto counter = g_documents.find(closure->frameId);
  if (closure->storeDocument && counter != g_documents.end() &&
      counter->second == closure->document) {
    text = g_proof + text;
  }
  auto context = GRef<JSCContext>::adopt(
      webkit_frame_get_js_context_for_script_world(frame.get(), g_isolatedWorld.get()));
  auto alert = GRef<JSCValue>::adopt(jsc_context_get_value(context.get(), "alert"));
  if (!alert || !jsc_value_is_function(alert.get())) return;
  auto result = GRef<JSCValue>::adopt(
      jsc_value_function_call(alert.get(), G_TYPE_STRING, text.c_str(), G_TYPE_NONE));
}

// The document's own origin, read where the page cannot change what it reads.
std::string documentOrigin(WebKitFrame* frame) {
  auto context = GRef<JSCContext>::adopt(
      webkit_frame_get_js_context_for_script_world(frame, g_isolatedWorld.get()));
  auto value = GRef<JSCValue>::adopt(jsc_context_evaluate(context.get(), "self.origin", -1));
  if (!value || !jsc_value_is_string(value.get())) return "";
  GCharPtr text(jsc_value_to_string(value.get()));
  return text ? text.get() : "";
}

// The frame is gone: its count goes with it. A function kept from it finds no frame and proves
// nothing, so a frame id seen again (never, in practice) may safely start counting afresh.
void forgetFrame(gpointer data, GObject*) {
  auto* id = static_cast<guint64*>(data);
  g_documents.erase(*id);
  delete id;
}

void onWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage*, WebKitFrame* frame, gpointer) {
  const guint64 id = webkit_frame_get_id(frame);
  auto [counter, added] = g_documents.try_emplace(id, 0);
  if (added) g_object_weak_ref(G_OBJECT(frame), &forgetFrame, new guint64(id));
  const guint64 document = ++counter->second;
  // Both the document's origin and the frame's address must name the store.
  const char* uri = webkit_frame_get_uri(frame);
  const bool storeDocument = !g_storeOrigin.empty() && webkit_frame_is_main_frame(frame) &&
                             documentOrigin(frame) == g_storeOrigin &&
                             corva::originOf(uri ? uri : "") == g_storeOrigin;

  auto* closure = new AlertClosure{{}, id, document, storeDocument};
  g_weak_ref_init(&closure->frame, frame);
  auto context =
      GRef<JSCContext>::adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  auto function = GRef<JSCValue>::adopt(jsc_value_new_function_variadic(
      context.get(), "alert", G_CALLBACK(&nativeAlert), closure, &freeClosure, G_TYPE_NONE));
  auto global = GRef<JSCValue>::adopt(jsc_context_get_global_object(context.get()));
  // Neither writable nor configurable: the page can neither replace nor delete it.
  jsc_value_object_define_property_data(global.get(), "alert", JSC_VALUE_PROPERTY_ENUMERABLE,
                                        function.get());
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_process_extension_initialize_with_user_data(
    WebKitWebProcessExtension* extension, const GVariant* userData) {
  corva::installScrollReporter(extension);
  auto* data = const_cast<GVariant*>(userData);
  if (data && g_variant_is_of_type(data, G_VARIANT_TYPE(corva::kFrameGuardDataType))) {
    const char* origin = nullptr;
    const char* secret = nullptr;
    g_variant_get(data, "(&s&s@a(ss))", &origin, &secret, nullptr);
    g_storeOrigin = origin;
    if (secret && *secret) g_proof = corva::dialogProof(secret);
  }
  // Without a secret nothing can be proven; every frame still gets the native alert.
  if (g_proof.empty()) g_storeOrigin.clear();
  g_isolatedWorld = GRef<WebKitScriptWorld>::adopt(webkit_script_world_new());
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(onWindowObjectCleared), nullptr);
  corva::installAppHeaders(extension, data);
  // A mark on the start-up timeline (startup_bench --timeline).
  g_printerr("corvamall-frame-guard: web process ready\n");
}
