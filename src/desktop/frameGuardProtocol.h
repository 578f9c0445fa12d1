// What the web-process extension and the web view adapter agree on.
#pragma once
#include <string>

namespace corva {

// The proof that an alert was raised by the store's main-frame document: the per-run secret
// between two marks, put before the text by the extension's native `alert`. Only the web
// process's native side and the app know the secret; no page script can see or make it.
inline std::string dialogProof(const std::string& secret) {
  return "\xEF\xBF\xB9" + secret + "\xEF\xBF\xBB";
}

// The extension's initialization data: (store origin "https://host[:port]", secret, the app
// headers as (name, value) in the order they are sent to the store).
inline constexpr const char kFrameGuardDataType[] = "(ssa(ss))";

}  // namespace corva
