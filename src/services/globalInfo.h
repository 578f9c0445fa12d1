// The endpoint table: the store's base addresses, the cookie domain and the named paths.
// Values are fixed when an instance is made.
#pragma once
#include <map>
#include <optional>
#include <string>

#include "ui/uiViewController.h"

namespace corva {

class Bundle;
struct Url;

class globalInfo : public UIViewController {
 public:
  CORVA_DECLARE_CLASS(globalInfo)
  // Reads the store host and the whole addresses from the installed services.
  globalInfo();
  // `storeBase` is "https://host[:port]" (no trailing slash).
  globalInfo(const Bundle& bundle, const std::string& storeBase);

  std::string domains;
  std::string domains2;
  std::optional<std::string> domains3;  // never set
  std::string apiDomain;
  std::string apiDomain2;
  std::string cookieDomain;  // host name alone, no scheme, no port
  const std::map<std::string, std::string>& tabUrl() const { return m_tabUrl; }
  // The named URL, or "" for an unknown key.
  std::string url(const std::string& key) const;
  // host[:port] of the store: what an address must name to be the store's own.
  std::string storeHost() const { return m_storeHost; }
  // True for an https URL on the store's host (and port), read as the web engine reads it.
  bool isStoreUrl(const std::string& text) const;
  bool isStoreUrl(const Url& url) const;
  // "https://host[:port]" of the store.
  std::string storeOrigin() const { return m_storeHost.empty() ? "" : "https://" + m_storeHost; }

  // The store base the package settings name, or the override when one is given.
  static std::string storeBase(const Bundle& bundle, const std::string& override);

 private:
  std::map<std::string, std::string> m_tabUrl;
  std::string m_storeHost;
};

}  // namespace corva
