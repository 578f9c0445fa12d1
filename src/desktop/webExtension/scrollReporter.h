// Reports the main frame's scroll position to the app (for the tab bar's scroll rule).
#pragma once
#include <webkit/webkit-web-process-extension.h>

#include "desktop/scrollProtocol.h"

namespace corva {

// Installs the reporter in every main frame of this web process.
void installScrollReporter(WebKitWebProcessExtension* extension);

}  // namespace corva
