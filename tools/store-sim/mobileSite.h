// The store's mobile web site on the HTTPS server: home, login, logout, the named pages of
// the app's endpoint table, and the pages a tester uses to drive the app (apptest, frametest,
// framed).
//
// Scenario member read here: "loginUser" {"userName", "memberId"} (any JSON values, handed
// to the app as given) for the login hand-off.
#pragma once
#include <string>

#include "simServer.h"

namespace storesim {

// The remember-me cookie that the site's login sets when the customer asks to stay logged in.
inline constexpr const char* kRememberMeCookie = "corvadinKRRM";

void addMobileSiteRoutes(SimServer& server);

// The member number the simulator gives a user id (stable across runs).
std::string memberIdFor(const std::string& userId);

}  // namespace storesim
