/*
 * Checks the URL table built by globalInfo, where each page key resolves to the store base plus a
 * fixed path. It also checks a store-base override set in services, whose port is kept in the host
 * check but dropped from the cookie domain.
 */
#include "services/globalInfo.h"
#include "support/fakes.h"

namespace corva {
namespace {

class GlobalInfoTest : public test::AppTest {};

TEST_F(GlobalInfoTest, PathTable) {
  globalInfo info;
  const std::string base = "https://m.corvadin.co.kr";
  EXPECT_EQ(info.domains, base);
  EXPECT_EQ(info.domains2, base);
  EXPECT_EQ(info.apiDomain, base);
  EXPECT_EQ(info.apiDomain2, base);
  EXPECT_FALSE(info.domains3.has_value());
  EXPECT_EQ(info.cookieDomain, "m.corvadin.co.kr");
  const std::pair<const char*, const char*> rows[] = {
      {"home", "/estore/kr/ko?uiel=Mobile&isAppConnect=Y"},
      {"cart", "/estore/kr/ko/cart"},
      {"order", "/estore/kr/ko/checkout/"},
      {"uid", "/estore/kr/ko/mobile/push/register"},
      {"getuserid", "/estore/kr/ko/mobile/push/register"},
      {"logout", "/estore/kr/ko/logout?isWithdraw=true&isAppConnect=Y"},
      {"login", "/estore/kr/ko/login?nextUrl=/estore/kr/ko/sso&dgType=OSD"},
      {"deviceinfos", "/estore/kr/ko/device/info/upsert"},
      {"getAppVersion", "/estore/kr/ko/getAppVersion"},
      {"order_url", "/views/desktop/cms/corvadincheckoutpagecomponent.jsp"},
  };
  // Each key's URL is the base with its path appended, and an unknown key gives an empty string.
  for (const auto& [key, path] : rows) EXPECT_EQ(info.url(key), base + path) << key;
  EXPECT_EQ(info.tabUrl().size(), 25u);
  EXPECT_EQ(info.url("nope"), "");
}

TEST_F(GlobalInfoTest, StoreOverrideKeepsThePortInTheHost) {
  // The trailing slash on this override does not lead to a doubled slash before the path.
  services.storeBase = "https://127.0.0.1:8443/";
  globalInfo info;
  EXPECT_EQ(info.url("home"), "https://127.0.0.1:8443/estore/kr/ko?uiel=Mobile&isAppConnect=Y");
  EXPECT_EQ(info.storeHost(), "127.0.0.1:8443");
  EXPECT_EQ(info.cookieDomain, "127.0.0.1");
  EXPECT_TRUE(info.isStoreUrl("https://127.0.0.1:8443/x"));
  // A URL counts as the store only with the same scheme, host and port. A host that merely starts
  // with the store's host and port is rejected.
  for (const char* other : {"https://127.0.0.1/x", "http://127.0.0.1:8443/x",
                            "https://127.0.0.2:8443/x", "https://127.0.0.1:8443.evil/x", "junk"}) {
    EXPECT_FALSE(info.isStoreUrl(other)) << other;
  }
}

// Two separately built instances must give the same tab URLs and cookie domain.
TEST_F(GlobalInfoTest, InstancesAgree) {
  globalInfo a;
  globalInfo b;
  EXPECT_EQ(a.tabUrl(), b.tabUrl());
  EXPECT_EQ(a.cookieDomain, b.cookieDomain);
}

}  // namespace
}  // namespace corva
