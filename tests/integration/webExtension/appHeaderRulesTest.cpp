// The header rules of the web-process extension on libsoup's own request headers, in the order
// libsoup writes them out (the simulator's journal cannot show the order).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "desktop/webExtension/appHeaderRules.h"

namespace corva {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

const Headers kAppHeaders = {{"isAppConnect", "Y"}, {"lastAppVersion", "320"}, {"osName", "ios"}};
const std::string kStore = "https://127.0.0.1:8443";

// The request's headers as libsoup will send them, in order.
Headers applied(const char* uri, const Headers& before) {
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_REQUEST);
  for (const auto& [name, value] : before) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  applyAppHeaders(headers, uri, kStore, kAppHeaders);
  Headers out;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) out.emplace_back(name, value);
  soup_message_headers_unref(headers);
  return out;
}

TEST(AppHeaderRulesTest, OnTheStoreOnceAndInOrderWhateverWasThere) {
  // Already there from the app, set by the page in another order and case, or repeated.
  const Headers before[] = {
      {},
      {{"isAppConnect", "Y"}, {"lastAppVersion", "320"}, {"osName", "ios"}},
      {{"osname", "android"}, {"X-Probe", "1"}, {"ISAPPCONNECT", "N"}, {"isAppConnect", "N"}},
      {{"lastAppVersion", "1"}, {"lastAppVersion", "2"}, {"X-Probe", "1"}},
  };
  for (const char* uri :
       {"https://127.0.0.1:8443/estore/kr/ko?uiel=Mobile", "https://127.0.0.1:8443/",
        "HTTPS://127.0.0.1:8443/x", "https://0x7f.1:8443/estore/kr/ko/cart"}) {
    for (const Headers& headers : before) {
      Headers out = applied(uri, headers);
      Headers app;
      for (const auto& h : out) {
        if (h.first != "X-Probe") app.push_back(h);
      }
      EXPECT_EQ(app, kAppHeaders) << uri;
      bool probe = false;
      for (const auto& h : headers) probe = probe || h.first == "X-Probe";
      EXPECT_EQ(out.size(), kAppHeaders.size() + (probe ? 1 : 0)) << "the page's own header stays";
    }
  }
}

TEST(AppHeaderRulesTest, NoneAnywhereElse) {
  for (const char* uri :
       {"https://127.0.0.2:8443/estore/kr/ko", "http://127.0.0.1:8443/estore/kr/ko",
        "https://127.0.0.1/estore/kr/ko", "https://127.0.0.1:8444/", "https://localhost:8443/",
        "https://127.0.0.1:8443@127.0.0.2:8443/", "https://127.0.0.2:8443\\@127.0.0.1:8443/",
        "wss://127.0.0.1:8443/", "not a url", ""}) {
    Headers out = applied(
        uri,
        {{"isAppConnect", "Y"}, {"X-Probe", "1"}, {"lastAppVersion", "320"}, {"OSNAME", "ios"}});
    EXPECT_EQ(out, (Headers{{"X-Probe", "1"}})) << uri;
  }
  EXPECT_EQ(applied(nullptr, {{"osName", "ios"}}), Headers{});
}

}  // namespace
}  // namespace corva
