#include "web/navigationPolicy.h"

#include "platform/url.h"
#include "services/safeLauncher.h"

namespace corva {
namespace {

constexpr const char* kAppScheme = "corvamall";
constexpr const char* kExternalPrefix = "corvamall.external:";
constexpr const char* kHomeWithoutMarker = "/estore/kr/ko/?uiel=Mobile";

bool contains(const std::string& text, const std::string& part) {
  return !part.empty() && text.find(part) != std::string::npos;
}

bool isSchemeChar(char c, bool first) {
  bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return alpha;
  return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Printable ASCII only: what the engine reports is already percent-encoded, so anything else
// did not come from a parsed URL.
bool isUrlText(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return Url::parse(text).has_value();
}

// The committed page is the store's own: https on the store's host and port.
bool isStorePage(const std::string& page, const std::string& storeHost) {
  if (storeHost.empty()) return false;
  auto parsed = Url::parse(page);
  return parsed && parsed->scheme == "https" && parsed->hostAndPort() == storeHost;
}

AppCommand commandFor(const std::string& host) {
  if (host == "setUID") return AppCommand::SetUID;
  if (host == "showPushSettingView") return AppCommand::ShowPushSettingView;
  if (host == "loginAppleID") return AppCommand::LoginAppleID;
  return AppCommand::Unknown;
}

// A page may hand something to the desktop only as a user's answer, as browsers require;
// the app's own loads (and what they redirect to) keep their hand-offs.
bool mayHandOff(const NavigationAction& action) { return action.userGesture || action.appStarted; }

// Tests 1, 2 and 8 end here: the URL goes outside if the allowlist lets it.
NavigationDecision outside(int test, std::optional<std::string> target,
                           const NavigationAction& action) {
  NavigationDecision d;
  d.test = test;
  d.policy = NavigationPolicy::Cancel;
  d.openURL = target.value_or("");
  if (!target || !isUrlText(*target) || !SafeLauncher::isAllowedScheme(*target)) {
    d.effect = NavigationEffect::RefusedOutside;
  } else {
    d.effect = mayHandOff(action) ? NavigationEffect::OpenOutside : NavigationEffect::NoGesture;
  }
  return d;
}

}  // namespace

std::optional<std::string> rawScheme(const std::string& url) {
  size_t colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    if (!isSchemeChar(url[i], i == 0)) return std::nullopt;
  }
  return url.substr(0, colon);
}

std::optional<std::string> rawHost(const std::string& url) {
  auto scheme = rawScheme(url);
  if (!scheme) return std::nullopt;
  size_t start = scheme->size() + 1;
  if (url.compare(start, 2, "//") != 0) return std::nullopt;
  start += 2;
  size_t end = url.find_first_of("/?#", start);
  std::string authority =
      url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  if (auto at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    return close == std::string::npos ? authority : authority.substr(0, close + 1);
  }
  if (auto colon = authority.rfind(':'); colon != std::string::npos) authority.resize(colon);
  if (authority.empty()) return std::nullopt;
  return authority;
}

std::optional<std::string> externalTarget(const std::string& url) {
  // One pass, left to right; a prefix that the removal brings together stays and makes the
  // scheme one the allowlist refuses.
  const std::string prefix = kExternalPrefix;
  std::string rest;
  rest.reserve(url.size());
  size_t from = 0;
  for (size_t at = url.find(prefix); at != std::string::npos; at = url.find(prefix, from)) {
    rest.append(url, from, at - from);
    from = at + prefix.size();
  }
  rest.append(url, from, std::string::npos);
  if (!isUrlText(rest)) return std::nullopt;
  return rest;
}

NavigationDecision decideNavigation(const NavigationAction& action,
                                    const NavigationContext& context) {
  const std::string& url = action.url;
  const std::optional<std::string> scheme = rawScheme(url);

  // 1. Pages meant for the outside browser.
  if (contains(url, context.appStorePrefix) || contains(url, "uiel=Desktop") ||
      contains(url, "outbrws=Y")) {
    return outside(1, url, action);
  }
  // 2. The external-open prefix.
  if (contains(url, kExternalPrefix)) return outside(2, externalTarget(url), action);

  // 3. App-scheme commands, honoured only while the main frame's committed document is the
  // store's, and never for what the engine marks as another frame's.
  if (scheme == kAppScheme) {
    NavigationDecision d;
    d.test = 3;
    d.policy = NavigationPolicy::Cancel;
    d.commandHost = rawHost(url).value_or("");
    d.command = commandFor(d.commandHost);
    d.effect = action.mainFrame && isStorePage(action.committedURL, context.storeHost)
                   ? NavigationEffect::RunCommand
                   : NavigationEffect::CommandFromOtherOrigin;
    return d;
  }

  NavigationDecision d;
  // 4. The site's logout is completed when the main frame commits it (completesSiteLogout).
  // 5. The plain home address comes back as the app's home URL.
  if (!context.domains.empty() && url == context.domains + kHomeWithoutMarker) {
    d.test = 5;
    d.policy = NavigationPolicy::Cancel;
    d.effect = NavigationEffect::BringBackHome;
    return d;
  }
  // 6. The Chinese companion app.
  if (contains(url, "goToCnApp")) {
    d.test = 6;
    d.policy = NavigationPolicy::Cancel;
    d.effect =
        mayHandOff(action) ? NavigationEffect::OfferCompanionApp : NavigationEffect::NoGesture;
    return d;
  }
  // 7. Web pages.
  if (scheme == "http" || scheme == "https") {
    d.test = 7;
    d.policy = NavigationPolicy::Allow;
    return d;
  }
  // 8. Everything else goes outside.
  return outside(8, url, action);
}

bool completesSiteLogout(const std::string& committedURL, const std::string& storeHost,
                         const std::optional<std::string>& isLogout) {
  return contains(committedURL, "logout/success") && isStorePage(committedURL, storeHost) &&
         isLogout.value_or("(null)") != "Y";
}

const char* describe(NavigationEffect effect) {
  switch (effect) {
    case NavigationEffect::None:
      return "none";
    case NavigationEffect::OpenOutside:
      return "open outside";
    case NavigationEffect::RefusedOutside:
      return "refused";
    case NavigationEffect::RunCommand:
      return "command";
    case NavigationEffect::CommandFromOtherOrigin:
      return "command from another origin";
    case NavigationEffect::BringBackHome:
      return "home";
    case NavigationEffect::OfferCompanionApp:
      return "companion app";
    case NavigationEffect::NoGesture:
      return "no gesture";
  }
  return "?";
}

}  // namespace corva
