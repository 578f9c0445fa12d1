// The account provider for the app's platform sign-in: an OpenID Connect provider with the
// authorization-code flow and PKCE (S256), on the store server under /oidc.
#pragma once
#include <string>

#include "simServer.h"

namespace storesim {

inline constexpr const char* kSignInIssuerPath = "/oidc";

// Adds the provider's routes; the provider lives as long as the server.
void addSignInProviderRoutes(SimServer& server);

// The mobile site's card with the button that sends "corvamall://loginAppleID" and shows what
// appConnection.appleIDLogin received.
std::string signInCard();

}  // namespace storesim
