// Links, forms, redirects and scripts send their requests without the headers the container
// puts on its own loads. `send-request` sees every request (redirects too, but not what started
// them), so the headers are decided by the request's URL alone: on the store's origin they are
// there exactly once and in order; anywhere else they are removed, because the engine copies a
// request's headers onto its redirects.
#include "desktop/webExtension/appHeaders.h"

#include <string>
#include <utility>
#include <vector>

#include "desktop/frameGuardProtocol.h"
#include "desktop/webExtension/appHeaderRules.h"

namespace corva {
namespace {

std::string g_origin;
std::vector<std::pair<std::string, std::string>> g_headers;

gboolean onSendRequest(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  // Not http(s) when there are no headers: nothing to carry them.
  applyAppHeaders(webkit_uri_request_get_http_headers(request), webkit_uri_request_get_uri(request),
                  g_origin, g_headers);
  return FALSE;
}

void onPageCreated(WebKitWebProcessExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(&onSendRequest), nullptr);
}

}  // namespace

void installAppHeaders(WebKitWebProcessExtension* extension, GVariant* userData) {
  if (!userData || !g_variant_is_of_type(userData, G_VARIANT_TYPE(kFrameGuardDataType))) return;
  const char* origin = nullptr;
  g_variant_get_child(userData, 0, "&s", &origin);
  g_origin = origin ? origin : "";
  GVariantIter* iter = nullptr;
  g_variant_get_child(userData, 2, "a(ss)", &iter);
  const char* name = nullptr;
  const char* value = nullptr;
  while (g_variant_iter_next(iter, "(&s&s)", &name, &value)) g_headers.emplace_back(name, value);
  g_variant_iter_free(iter);
  g_signal_connect(extension, "page-created", G_CALLBACK(&onPageCreated), nullptr);
}

}  // namespace corva
