// The container's navigation decision as a plain function of plain data: the adapter hands in
// the URL and the page it comes from, the container runs the effect the decision names.
#pragma once
#include <optional>
#include <string>

#include "platform/webView.h"

namespace corva {

// What the decision reads besides the navigation itself.
struct NavigationContext {
  std::string domains;         // the site base address, "https://host[:port]"
  std::string homeURL;         // the path table's `home`
  std::string storeHost;       // host[:port] a page must name to be the store's own
  std::string appStorePrefix;  // app pages in the platform's app store ("https://…/app/")
};

// The app-scheme commands (host of a "corvamall://" URL).
enum class AppCommand { SetUID, ShowPushSettingView, LoginAppleID, Unknown };

// The one effect a decision asks for, besides the logout completion.
enum class NavigationEffect {
  None,                    // test 7 allows, or nothing to do
  OpenOutside,             // hand `openURL` to the desktop (tests 1, 2, 8)
  RefusedOutside,          // would go outside, but the scheme is not on the allowlist or no URL
  RunCommand,              // test 3, while the store's page is committed in the main frame
  CommandFromOtherOrigin,  // test 3 otherwise (or from a named frame): cancelled, logged
  BringBackHome,           // test 5: load `home` again
  OfferCompanionApp,       // test 6: try "corvamallcn://", ask to install when it fails
  // Would hand a URL to the desktop or offer the companion app, but neither a user's gesture
  // nor the app started the navigation: cancelled, logged.
  NoGesture,
};

struct NavigationDecision {
  NavigationPolicy policy = NavigationPolicy::Cancel;
  int test = 0;  // the test (1..8) that decided
  NavigationEffect effect = NavigationEffect::None;
  std::string openURL;  // OpenOutside / RefusedOutside: what would be handed over ("" = no URL)
  AppCommand command = AppCommand::Unknown;
  std::string commandHost;  // the host as written
};

// Runs tests 1 to 8 in order over `action` (sub frames alike, except that commands are never
// run for a named frame). Never fails: every input ends in exactly one allow or cancel.
// Case-sensitive, on the URL text exactly as given. The site's logout is not decided here: a
// navigation may be any frame's, so it counts only once the main frame commits it.
NavigationDecision decideNavigation(const NavigationAction& action,
                                    const NavigationContext& context);

// Whether the main frame's newly committed document completes the site's logout in the app:
// a "logout/success" address on the store's own origin (https, `storeHost`), unless
// DF_IS_LOGOUT (`isLogout`, absent when never set) says it is done already.
bool completesSiteLogout(const std::string& committedURL, const std::string& storeHost,
                         const std::optional<std::string>& isLogout);

// The scheme and host exactly as written (no case folding); absent when the text has none.
std::optional<std::string> rawScheme(const std::string& url);
std::optional<std::string> rawHost(const std::string& url);

// What the external-open prefix leaves, when it forms a URL the desktop could be handed.
std::optional<std::string> externalTarget(const std::string& url);

const char* describe(NavigationEffect effect);

}  // namespace corva
