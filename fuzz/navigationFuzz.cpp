// Arbitrary page input into the container's decisions:
//  - the navigation decision over any URL text and source page, with and without a gesture:
//    exactly one allow or cancel, nothing but allowlisted URL text handed outside, and nothing
//    handed outside without a gesture or the app's own load;
//  - the logout completion: only for the store's own https pages;
//  - the dialog message table over any alert text, and the login fields it yields;
//  - the display form of any text is UTF-8 that the JSON writer accepts;
//  - the URL reader: what it serialises reads back the same, and an http(s) URL's
//    serialisation is plain printable ASCII.
// The input is split at the first two NUL bytes: URL, source page, alert text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/log.h"
#include "platform/url.h"
#include "services/safeLauncher.h"
#include "web/dialogBridge.h"
#include "web/navigationPolicy.h"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

std::string take(const char*& p, const char* end) {
  const char* start = p;
  while (p < end && *p != '\0') ++p;
  std::string part(start, p);
  if (p < end) ++p;
  return part;
}

void checkDecision(const corva::NavigationAction& action, const corva::NavigationContext& c) {
  using corva::NavigationEffect;
  const corva::NavigationDecision d = corva::decideNavigation(action, c);
  require(d.test >= 1 && d.test <= 8 && d.test != 4);
  require((d.policy == corva::NavigationPolicy::Allow) == (d.test == 7));
  if (d.effect == NavigationEffect::OpenOutside ||
      d.effect == NavigationEffect::OfferCompanionApp) {
    require(action.userGesture || action.appStarted);
  }
  if (d.effect == NavigationEffect::OpenOutside) {
    require(corva::SafeLauncher::isAllowedScheme(d.openURL));
    for (unsigned char ch : d.openURL) require(ch > 0x20 && ch < 0x7f);
  }
  if (d.effect == NavigationEffect::RunCommand) {
    require(action.url.rfind("corvamall:", 0) == 0);
    require(action.mainFrame);
  }
  // Named frames decide alike, except that they run no command.
  corva::NavigationAction other = action;
  other.mainFrame = !action.mainFrame;
  const corva::NavigationDecision again = corva::decideNavigation(other, c);
  require(again.policy == d.policy && again.openURL == d.openURL);
  require(again.effect == d.effect || d.test == 3);
}

void checkUrl(const std::string& text) {
  const auto url = corva::Url::parse(text);
  if (!url) return;
  const std::string href = url->href();
  const auto again = corva::Url::parse(href);
  require(again && again->href() == href && again->hostAndPort() == url->hostAndPort());
  if (url->scheme == "https" || url->scheme == "http") {
    require(!url->host.empty());
    for (unsigned char ch : href) require(ch > 0x20 && ch < 0x7f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  corva::setLogSink([](const std::string&) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  const std::string url = take(p, end);
  const std::string source = take(p, end);
  const std::string text(p, end);

  corva::NavigationContext context;
  context.domains = "https://m.corvadin.co.kr";
  context.homeURL = "https://m.corvadin.co.kr/estore/kr/ko?uiel=Mobile&isAppConnect=Y";
  context.storeHost = "m.corvadin.co.kr";
  context.appStorePrefix = "https://apps.corvadin.co.kr/app/";
  for (bool gesture : {false, true}) checkDecision({url, true, source, gesture}, context);
  checkDecision({url, true, source, false, true}, context);
  if (corva::completesSiteLogout(url, context.storeHost, "N")) {
    const auto page = corva::Url::parse(url);
    require(page && page->scheme == "https" && page->hostAndPort() == context.storeHost);
  }
  // The whole input as one URL from the store's page.
  checkDecision({std::string(reinterpret_cast<const char*>(data), size), true,
                 "https://m.corvadin.co.kr/", true},
                context);
  (void)corva::rawHost(url);
  checkUrl(url);
  checkUrl(std::string(reinterpret_cast<const char*>(data), size));
  (void)corva::externalTarget(url);

  // The dialog message table, on the third part and on the whole input.
  for (const std::string& message :
       {text, std::string(reinterpret_cast<const char*>(data), size)}) {
    const corva::DialogMessage m = corva::readDialogMessage(message);
    if (m.login) require(m.login->is_object());
    if (m.kind != corva::DialogMessageKind::Login) require(!m.login);
    const corva::LoginFields fields = corva::loginFieldsOf(m.login);
    require(!fields.userId.empty() || (m.login && m.login->contains("userId")));
    const std::string shown = corva::displayableText(message);
    require(corva::displayableText(shown) == shown);
    (void)nlohmann::json(shown).dump();  // throws (and aborts) on invalid UTF-8
  }
  return 0;
}
