// The URL reader against the engine's own reading of addresses built to confuse a plain reader.
#include <gtest/gtest.h>

#include "platform/bundle.h"
#include "platform/url.h"
#include "services/globalInfo.h"
#include "support/adversarialUrls.h"

namespace corva {
namespace {

TEST(Url, ReadsAdversarialAddressesAsTheEngineDoes) {
  for (const test::AdversarialUrl& row : test::kAdversarialUrls) {
    auto url = Url::parse(row.text);
    if (row.readerRefuses || !*row.engine) {
      EXPECT_FALSE(url) << row.text << " read as " << url->href();
      continue;
    }
    ASSERT_TRUE(url) << row.text;
    EXPECT_EQ(url->href(), row.engine) << row.text;
    // What it serialises reads back the same.
    auto again = Url::parse(url->href());
    ASSERT_TRUE(again) << row.engine;
    EXPECT_EQ(again->href(), row.engine);
    EXPECT_EQ(again->hostAndPort(), url->hostAndPort());
  }
}

TEST(Url, PartsOfSpecialAndOtherSchemes) {
  struct Row {
    const char* text;
    const char* scheme;
    const char* host;
    std::optional<int> port;
    const char* path;
    std::optional<std::string> query;
    const char* origin;
  } rows[] = {
      {"https://127.0.0.1:8443/estore?x=1#f", "https", "127.0.0.1", 8443, "/estore", "x=1",
       "https://127.0.0.1:8443"},
      {"https://evil.example\\@m.corvadin.co.kr/", "https", "evil.example", std::nullopt,
       "/@m.corvadin.co.kr/", std::nullopt, "https://evil.example"},
      {"HTTP://Example.COM:80", "http", "example.com", std::nullopt, "/", std::nullopt,
       "http://example.com"},
      // Other schemes keep the host as written: the app's commands are case-sensitive.
      {"corvamall://setUID/p?q", "corvamall", "setUID", std::nullopt, "/p", "q", ""},
      {"corvamall://setUID", "corvamall", "setUID", std::nullopt, "", std::nullopt, ""},
      {"mailto:cs@corvadin.co.kr", "mailto", "", std::nullopt, "cs@corvadin.co.kr", std::nullopt,
       ""},
      {"tel:1588-0000", "tel", "", std::nullopt, "1588-0000", std::nullopt, ""},
      {"e:/..//x", "e", "", std::nullopt, "//x", std::nullopt, ""},  // serialised "e:/.//x"
  };
  for (const Row& row : rows) {
    auto url = Url::parse(row.text);
    ASSERT_TRUE(url) << row.text;
    EXPECT_EQ(url->scheme, row.scheme) << row.text;
    EXPECT_EQ(url->host, row.host) << row.text;
    EXPECT_EQ(url->port, row.port) << row.text;
    EXPECT_EQ(url->path, row.path) << row.text;
    EXPECT_EQ(url->query, row.query) << row.text;
    EXPECT_EQ(url->origin(), row.origin) << row.text;
    EXPECT_EQ(Url::parse(url->href())->href(), url->href()) << row.text;
  }
  for (const char* bad : {"", "no scheme", "://x", "1x://y", "https://", "https://:8443/",
                          "corvamall://[::1", "https://a\xff.com/", "https://x/\xc3"}) {
    EXPECT_FALSE(Url::parse(bad)) << bad;
  }
}

// The store check every trust decision uses: the engine's host, nothing else.
TEST(Url, StoreCheckFollowsTheEnginesHost) {
  globalInfo info(Bundle(), "https://127.0.0.1:8443");
  const std::pair<const char*, bool> rows[] = {
      {"https://127.0.0.1:8443/estore/kr/ko", true},
      {"https://127.0.0.1:8443\\estore", true},
      {"https://0x7f.1:8443/", true},
      {"https://127.0.0.%31:8443/", true},
      {"https://127.0.0.1.:8443/", true},
      {"https://127.0.0.2:8443\\@127.0.0.1:8443/", false},
      {"https://127.0.0.2:8443\t\\@127.0.0.1:8443/", false},
      {"https://127.0.0.1:8443@127.0.0.2:8443/", false},
      {"https://127.0.0.1:443/", false},
      {"http://127.0.0.1:8443/", false},
      {"https://[::ffff:127.0.0.1]:8443/", false},
  };
  for (const auto& [text, store] : rows) EXPECT_EQ(info.isStoreUrl(text), store) << text;
}

}  // namespace
}  // namespace corva
