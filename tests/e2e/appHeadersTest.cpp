// The app headers on the real app against two simulators: every request for the store's
// origin carries them exactly once, however the page started it; no request for another
// origin (127.0.0.2) carries them, not even one that a store address redirected there.
#include <gtest/gtest.h>

#include <thread>

#include "twoHostFixture.h"

namespace corva {
namespace {

using nlohmann::json;
using test::AppProcess;
using namespace std::chrono_literals;
using test::percentEncoded;

// The headers as the simulator saw them; repeated headers fold into "a, b", so a value equal
// to the one sent shows the header came exactly once.
void expectAppHeadersOnce(const json& entry) {
  SCOPED_TRACE(entry["method"].get<std::string>() + " " + entry["path"].get<std::string>() + "?" +
               entry["query"].get<std::string>());
  const json& headers = entry["headers"];
  EXPECT_EQ(headers.value("isappconnect", "(none)"), "Y");
  EXPECT_EQ(headers.value("lastappversion", "(none)"), "320");
  EXPECT_EQ(headers.value("osname", "(none)"), "ios");
}

void expectNoAppHeaders(const json& entry) {
  SCOPED_TRACE(entry["method"].get<std::string>() + " " + entry["path"].get<std::string>() + "?" +
               entry["query"].get<std::string>());
  for (const char* name : {"isappconnect", "lastappversion", "osname"}) {
    EXPECT_FALSE(entry["headers"].contains(name)) << name << ": " << entry["headers"][name];
  }
}

class AppHeadersTest : public test::TwoHostTest {
 protected:
  void clickLink(const std::string& href) {
    later("var a=document.createElement('a');a.href=" + json(href).dump() +
          ";document.body.appendChild(a);a.click();");
  }
};

TEST_F(AppHeadersTest, EveryRequestForTheStoreCarriesThemOnce) {
  // The gate still speaks first; the container's own first load carries them once.
  auto indexOf = [&](const std::string& path) {
    for (size_t i = 0; i < startJournal.size(); ++i) {
      if (startJournal[i]["path"] == path) return static_cast<long>(i);
    }
    return -1L;
  };
  const long splash = indexOf("/estore/kr/ko/getSplashVersion");
  const long version = indexOf("/estore/kr/ko/getAppVersion");
  const long home = indexOf("/estore/kr/ko");
  ASSERT_GE(home, 0) << startJournal.dump();
  EXPECT_GE(splash, 0);
  EXPECT_GE(version, 0);
  EXPECT_LT(splash, home);
  EXPECT_LT(version, home);
  expectAppHeadersOnce(startJournal[home]);

  // A link the page makes and clicks.
  clickLink("/estore/kr/ko/cart?via=link");
  ASSERT_TRUE(waitForPage("/estore/kr/ko/cart?via=link"));
  for (const json& r : waitForRequests(sim, "/estore/kr/ko/cart", "via=link")) {
    expectAppHeadersOnce(r);
  }

  // A form posted (no password: the site answers its login page again, with a hint).
  later(
      "var f=document.createElement('form');f.method='post';"
      "f.action='/estore/kr/ko/login?via=form';var i=document.createElement('input');"
      "i.name='userId';i.value='e2e';f.appendChild(i);document.body.appendChild(f);f.submit();");
  ASSERT_TRUE(waitForPage("/estore/kr/ko/login?via=form"));
  auto posts = waitForRequests(sim, "/estore/kr/ko/login", "via=form");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0]["method"], "POST");
  EXPECT_EQ(posts[0]["body"], "userId=e2e");
  expectAppHeadersOnce(posts[0]);

  // A 302 within the store: both legs.
  sim.setFault({{"path", "/estore/kr/ko/hop"},
                {"status", 302},
                {"headers", {{"Location", "/estore/kr/ko/event?via=redirect"}}}});
  clickLink("/estore/kr/ko/hop?via=link");
  ASSERT_TRUE(waitForPage("/estore/kr/ko/event?via=redirect"));
  auto first = waitForRequests(sim, "/estore/kr/ko/hop", "via=link");
  ASSERT_EQ(first.size(), 1u);
  expectAppHeadersOnce(first[0]);
  auto landed = waitForRequests(sim, "/estore/kr/ko/event", "via=redirect");
  ASSERT_EQ(landed.size(), 1u);
  expectAppHeadersOnce(landed[0]);

  // A script's location change, whose page holds a frame of the store's own origin.
  navigate(sim.storeUrl() + "/estore/kr/ko/frametest?via=script&frame=" +
           percentEncoded(sim.storeUrl() + "/estore/kr/ko/framed?via=subframe"));
  auto script = waitForRequests(sim, "/estore/kr/ko/frametest", "via=script");
  ASSERT_EQ(script.size(), 1u);
  expectAppHeadersOnce(script[0]);
  auto framed = waitForRequests(sim, "/estore/kr/ko/framed", "via=subframe");
  ASSERT_EQ(framed.size(), 1u);
  expectAppHeadersOnce(framed[0]);

  // The page cannot set other values or a second copy; its own headers still go through.
  ASSERT_TRUE(waitForPage("/estore/kr/ko/frametest"));
  later(
      "fetch('/estore/kr/ko/mycorva/"
      "main?via=fetch',{headers:{'isAppConnect':'N','osName':'android',"
      "'lastAppVersion':'1','X-Probe':'store'}});");
  auto fetched = waitForRequests(sim, "/estore/kr/ko/mycorva/main", "via=fetch");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0]["headers"].value("x-probe", ""), "store") << "the page's fetch ran";
  expectAppHeadersOnce(fetched[0]);

  // What the app itself loads keeps them exactly once.
  open(sim.storeUrl() + "/estore/kr/ko/checkout?via=app");
  auto opened = waitForRequests(sim, "/estore/kr/ko/checkout", "via=app");
  ASSERT_EQ(opened.size(), 1u);
  expectAppHeadersOnce(opened[0]);
  EXPECT_EQ(other.journal(), json::array());
}

TEST_F(AppHeadersTest, NoRequestForAnotherOriginCarriesThem) {
  const std::string away = other.storeUrl() + "/estore/kr/ko/event";
  // A store address that sends the browser elsewhere: the engine copies the store request's
  // headers onto the redirect.
  sim.setFault({{"path", "/estore/kr/ko/away"},
                {"status", 302},
                {"headers", {{"Location", away + "?via=redirect"}}}});

  // Loaded by the app itself (its own headers on the first leg), then by a link.
  open(sim.storeUrl() + "/estore/kr/ko/away?by=app");
  ASSERT_TRUE(waitForPage("/estore/kr/ko/event?via=redirect"));
  auto redirected = waitForRequests(other, "/estore/kr/ko/event", "via=redirect");
  ASSERT_EQ(redirected.size(), 1u) << "the redirect was followed";
  expectNoAppHeaders(redirected[0]);
  auto storeLeg = waitForRequests(sim, "/estore/kr/ko/away", "by=app");
  ASSERT_EQ(storeLeg.size(), 1u);
  expectAppHeadersOnce(storeLeg[0]);

  open(sim.storeUrl() + "/estore/kr/ko/event?back=1");
  ASSERT_TRUE(waitForPage("/estore/kr/ko/event?back=1"));
  other.clearJournal();
  clickLink("/estore/kr/ko/away?by=link");
  ASSERT_TRUE(waitForHost(otherHostPort()));
  auto linkLeg = waitForRequests(sim, "/estore/kr/ko/away", "by=link");
  ASSERT_EQ(linkLeg.size(), 1u);
  expectAppHeadersOnce(linkLeg[0]);
  redirected = waitForRequests(other, "/estore/kr/ko/event", "via=redirect");
  ASSERT_EQ(redirected.size(), 1u);
  expectNoAppHeaders(redirected[0]);

  // A page of the other origin cannot make them go out either.
  later(
      "fetch('/estore/kr/ko/mycorva/"
      "main?via=fetch',{headers:{'isAppConnect':'Y','lastAppVersion':'320',"
      "'osName':'ios','X-Probe':'other'}});");
  auto fetched = waitForRequests(other, "/estore/kr/ko/mycorva/main", "via=fetch");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0]["headers"].value("x-probe", ""), "other") << "the page's fetch ran";
  expectNoAppHeaders(fetched[0]);

  // A frame of the other origin in a store page, and a script's location change to it.
  open(sim.storeUrl() + "/estore/kr/ko/frametest?frame=" +
       percentEncoded(other.storeUrl() + "/estore/kr/ko/framed?via=frame"));
  auto storePage = waitForRequests(sim, "/estore/kr/ko/frametest", "");
  ASSERT_EQ(storePage.size(), 1u);
  expectAppHeadersOnce(storePage[0]);
  auto framed = waitForRequests(other, "/estore/kr/ko/framed", "via=frame");
  ASSERT_EQ(framed.size(), 1u) << "the frame loaded";
  expectNoAppHeaders(framed[0]);

  ASSERT_TRUE(waitForPage("/estore/kr/ko/frametest"));
  navigate(away + "?via=script");
  auto scripted = waitForRequests(other, "/estore/kr/ko/event", "via=script");
  ASSERT_EQ(scripted.size(), 1u);
  expectNoAppHeaders(scripted[0]);

  // Every request the other host saw, assets included, went without them.
  for (const json& r : other.journal()) expectNoAppHeaders(r);
}

// XMLHttpRequests that a store address redirects to another origin. The engine follows a
// synchronous request's redirects without asking the extension, so its store request's headers
// go on to the other origin: they say only that the app asks, and its version (README). An
// asynchronous request's redirect is asked about and goes without them.
TEST_F(AppHeadersTest, OnlyASynchronousXhrCarriesThemThroughARedirect) {
  const std::string away = other.storeUrl() + "/estore/kr/ko/event";
  sim.setFault({{"path", "/estore/kr/ko/awayxhr"},
                {"status", 302},
                {"headers", {{"Location", away + "?via=xhr-redirect"}}}});
  open(sim.storeUrl() + "/estore/kr/ko/event?xhr=1");
  ASSERT_TRUE(waitForPage("/estore/kr/ko/event?xhr=1"));
  for (const char* mode : {"sync", "async"}) {
    SCOPED_TRACE(mode);
    other.clearJournal();
    const bool sync = std::string(mode) == "sync";
    later(std::string("var x=new XMLHttpRequest();x.open('GET','/estore/kr/ko/awayxhr?mode=") +
          mode + "'," + (sync ? "false" : "true") + ");try{x.send();}catch(e){}");
    auto storeLeg = waitForRequests(sim, "/estore/kr/ko/awayxhr", std::string("mode=") + mode);
    ASSERT_EQ(storeLeg.size(), 1u);
    expectAppHeadersOnce(storeLeg[0]);
    auto redirected = waitForRequests(other, "/estore/kr/ko/event", "via=xhr-redirect");
    ASSERT_EQ(redirected.size(), 1u) << "the redirect was followed";
    if (sync) {
      // Pinned so that a change in the engine shows here (and README is brought up to date).
      expectAppHeadersOnce(redirected[0]);
    } else {
      expectNoAppHeaders(redirected[0]);
    }
  }
}

}  // namespace
}  // namespace corva
