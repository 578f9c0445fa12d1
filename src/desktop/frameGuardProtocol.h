// What the web-process extension and the web view adapter agree on.
#pragma once

namespace corva {

// Put before an alert text raised in a frame whose origin is not the store's; the adapter
// strips it and treats the dialog as coming from another origin. A page that sends it itself
// only makes its own message less trusted.
inline constexpr const char kOtherOriginFrameMarker[] =
    "\xEF\xBF\xB9"
    "corvamall-frame"
    "\xEF\xBF\xBB";

}  // namespace corva
