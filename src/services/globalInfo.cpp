#include "services/globalInfo.h"

#include "platform/url.h"
#include "services/services.h"

namespace corva {

CORVA_DEFINE_CLASS(globalInfo, UIViewController, "domains", "domains2", "domains3", "apiDomain",
                   "apiDomain2", "cookieDomain", "tabUrl")

std::string globalInfo::storeBase(const Bundle& bundle, const std::string& override) {
  // An empty override builds the base from the bundle's store host setting; any other override is
  // used as given, scheme included.
  std::string base = override.empty()
                         ? "https://" + bundle.string("CorvaStoreHost", "m.corvadin.co.kr")
                         : override;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// The default constructor takes the bundle and the store base override from the current services.
globalInfo::globalInfo() : globalInfo(Services::current().bundle, Services::current().storeBase) {}

globalInfo::globalInfo(const Bundle& bundle, const std::string& storeBaseOverride) {
  std::string base = storeBase(bundle, storeBaseOverride);
  auto parsed = Url::parse(base);
  domains = base;
  domains2 = base;
  apiDomain = base;
  apiDomain2 = base;
  // When the base does not parse, cookieDomain and m_storeHost stay empty, and isStoreUrl then
  // answers false for every URL.
  cookieDomain = parsed ? parsed->host : "";
  m_storeHost = parsed ? parsed->hostAndPort() : "";

  const std::pair<const char*, std::string> paths[] = {
      {"home", domains + "/estore/kr/ko?uiel=Mobile&isAppConnect=Y"},
      {"cart", domains2 + "/estore/kr/ko/cart"},
      {"order", domains2 + "/estore/kr/ko/checkout/"},
      {"tour", domains + "/estore/kr/ko/mycorva/main/travel/"},
      {"center", domains + "/estore/kr/ko/corvadincustomercenter/main"},
      {"coupon", domains2 + "/estore/kr/ko/mycorva/benefit/coupon/"},
      {"my", domains2 + "/estore/kr/ko/mycorva/main"},
      {"join", domains2 + "/estore/kr/ko/signup/account/"},
      {"idfind", domains2 + "/estore/kr/ko/login/find/account/"},
      {"pwfind", domains2 + "/estore/kr/ko/login/find/password/"},
      {"uid", domains + "/estore/kr/ko/mobile/push/register"},
      {"getuserid", domains + "/estore/kr/ko/mobile/push/register"},
      {"order_url", domains + "/views/desktop/cms/corvadincheckoutpagecomponent.jsp"},
      {"exchange_member", domains + "/estore/kr/ko/mycorva/user/regular/cert"},
      {"user_update", domains + "/estore/kr/ko/mycorva/user/associate/info"},
      {"appinfo", bundle.string("CorvaAppInfoURL")},
      {"appstore", bundle.string("CorvaAppStoreURL")},
      {"appstoreCN", bundle.string("CorvaAppStoreCNURL")},
      {"mobiledm", bundle.string("CorvaMobileDMURL")},
      {"logout", domains + "/estore/kr/ko/logout?isWithdraw=true&isAppConnect=Y"},
      {"login", domains2 + "/estore/kr/ko/login?nextUrl=/estore/kr/ko/sso&dgType=OSD"},
      {"deviceinfos", apiDomain + "/estore/kr/ko/device/info/upsert"},
      {"loginCheck", apiDomain + "/estore/kr/ko/dg/cache/login/check"},
      {"auth", apiDomain + "/estore/kr/ko/dg/cache/auth"},
      {"getAppVersion", apiDomain2 + "/estore/kr/ko/getAppVersion"},
  };
  // emplace keeps the first value for a key, so a key repeated in the list would keep its first
  // entry; "uid" and "getuserid" are different keys that share one address.
  for (const auto& [key, value] : paths) m_tabUrl.emplace(key, value);
}

std::string globalInfo::url(const std::string& key) const {
  auto it = m_tabUrl.find(key);
  return it == m_tabUrl.end() ? "" : it->second;
}

bool globalInfo::isStoreUrl(const std::string& text) const {
  auto parsed = Url::parse(text);
  return parsed && isStoreUrl(*parsed);
}

bool globalInfo::isStoreUrl(const Url& url) const {
  // The scheme must be exactly https, so an http link to the same host fails; host and port are
  // compared together, so another port on the same host fails too.
  return url.scheme == "https" && !m_storeHost.empty() && url.hostAndPort() == m_storeHost;
}

}  // namespace corva
