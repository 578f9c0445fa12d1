// What the web-process extension's scroll reporter and the web view adapter agree on.
#pragma once

namespace corva {

// A user message with the main frame's (offset, visible height, content height) as "(ddd)".
inline constexpr const char kScrollMessageName[] = "corvamall.scroll";

}  // namespace corva
