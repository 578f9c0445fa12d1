// The app headers on every request the web process sends to the store, and on no other.
#pragma once
#include <webkit/webkit-web-process-extension.h>

namespace corva {

// Reads the store's origin and the app headers from the extension's initialization data and
// hooks every page's requests. Does nothing when the data is not of the agreed type.
void installAppHeaders(WebKitWebProcessExtension* extension, GVariant* userData);

}  // namespace corva
