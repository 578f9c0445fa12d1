// The container's native tab bar and the native menus on the real app under Xvfb.
#include <gtest/gtest.h>

#include <thread>

#include "simProcess.h"
#include "support/appProcess.h"

namespace corva {
namespace {

using nlohmann::json;
using test::AppProcess;

// The first view in the tree (depth first) with this accessibility label or class.
json findView(const json& tree, const std::string& key, const std::string& value) {
  if (tree.is_object() && tree.value(key, "") == value) return tree;
  if (tree.is_object() && tree.contains("subviews")) {
    for (auto& child : tree["subviews"]) {
      json found = findView(child, key, value);
      if (!found.is_null()) return found;
    }
  }
  return nullptr;
}

json bar(const json& state) { return findView(state["views"], "accessibilityIdentifier", "tabBarView"); }

double barY(AppProcess& app) {
  json b = bar(app.state());
  return b.is_null() ? -1 : b["frame"][1].get<double>();
}

class TabBarTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim.started()) << sim.output(); }
  AppProcess::Config config(std::vector<std::string> extra) {
    extra.push_back("--record-launches");
    return {.binary = CORVAMALL_PATH,
            .dataDir = dir.path() + "/data",
            .store = sim.storeUrl(),
            .trustCert = sim.caFile().string(),
            .extraArgs = extra};
  }
  // The simulator's page has loaded (not the blank document before it).
  static bool pageFinished(AppProcess& app) {
    auto answer = app.send(
        {{"cmd", "eval"},
         {"js", "document.readyState === 'complete' && typeof window.appBtnCall === 'function'"}});
    return answer && (*answer)["ok"] == true && (*answer)["value"] == true;
  }
  static json eval(AppProcess& app, const std::string& js) {
    auto answer = app.send({{"cmd", "eval"}, {"js", js}});
    return answer && (*answer)["ok"] == true ? (*answer)["value"] : json();
  }
  // Scrolls and waits until the movement has ended (the app derives its end from quiet).
  static void scrollTo(AppProcess& app, double y) {
    auto answer = app.send({{"cmd", "scroll"}, {"y", y}});
    ASSERT_TRUE(answer && (*answer)["ok"] == true) << (answer ? answer->dump() : "no answer");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }
  test::SimProcess sim;
  test::TempDir dir;
};

TEST_F(TabBarTest, CompactBarRunsPageCallsAndFollowsTheScrollRule) {
  AppProcess app(config({"--tab-bar"}));
  ASSERT_TRUE(app.start()) << app.log();
  json state = app.waitFor([](const json& s) { return !bar(s).is_null(); });
  ASSERT_FALSE(bar(state).is_null()) << app.log();
  EXPECT_EQ(bar(state)["frame"], json({0, 618, 375, 49}));
  app.waitFor([&](const json&) { return pageFinished(app); }, std::chrono::seconds(30));
  ASSERT_TRUE(pageFinished(app)) << app.log();

  // The second button calls the page.
  auto tapped = app.send({{"cmd", "tap"}, {"title", "카테고리"}});
  ASSERT_TRUE(tapped && (*tapped)["ok"] == true) << app.log();
  json calls;
  app.waitFor([&](const json&) {
    calls = eval(app, "JSON.stringify(window.__calls.filter(c => c.fn === 'appBtnCall'))");
    return calls.is_string() && calls.get<std::string>().find("[3]") != std::string::npos;
  });
  ASSERT_TRUE(calls.is_string()) << app.log();
  EXPECT_NE(calls.get<std::string>().find("\"args\":[3]"), std::string::npos) << calls << app.log();

  // A page long enough to scroll.
  eval(app, "document.body.style.minHeight = '6000px'; document.body.scrollHeight");
  scrollTo(app, 300);  // the first movement starts at the top: the bar stays
  EXPECT_EQ(barY(app), 618);
  scrollTo(app, 1500);  // further down: hidden below the screen
  EXPECT_EQ(barY(app), 667) << app.log();
  scrollTo(app, 900);  // back up: shown again
  EXPECT_EQ(barY(app), 618) << app.log();
  EXPECT_NE(app.log().find("tabHighlighting at 1"), std::string::npos);
}

// Only the main frame drives the rule: a frame that scrolls itself moves nothing, and the
// page's own scripts have no way to post scroll reports.
TEST_F(TabBarTest, SubframeScrollingAndPageScriptsDoNotMoveTheBar) {
  AppProcess app(config({"--tab-bar"}));
  ASSERT_TRUE(app.start()) << app.log();
  app.waitFor([&](const json&) { return pageFinished(app); }, std::chrono::seconds(30));
  ASSERT_TRUE(pageFinished(app)) << app.log();
  EXPECT_EQ(eval(app, "typeof window.__corvaScroll + typeof corvaScroll"), "undefinedundefined");
  eval(app,
       "document.body.style.minHeight = '6000px';"
       "var f = document.createElement('iframe'); f.id = 'scroller'; f.src = '/estore/kr/ko/cart';"
       "f.style.height = '400px'; document.body.prepend(f); 1");
  // The frame's first document is the blank one, already "complete": wait for the cart's.
  app.waitFor([&](const json&) {
    return eval(app,
                "var d = document.getElementById('scroller').contentDocument;"
                "d.URL.endsWith('/cart') && d.readyState") == "complete";
  });
  eval(app,
       "document.getElementById('scroller').contentDocument.body.style.minHeight = '9000px'; 1");
  for (int y : {300, 2000, 4000}) {  // the frame scrolls down in three movements
    eval(app, "document.getElementById('scroller').contentWindow.scrollTo(0, " + std::to_string(y) +
                  "); document.getElementById('scroller').contentWindow.scrollY");
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
  }
  EXPECT_EQ(eval(app, "document.getElementById('scroller').contentWindow.scrollY"), 4000);
  EXPECT_EQ(barY(app), 618) << app.log();
  // Control: the main frame's own scrolling does move it.
  scrollTo(app, 300);
  scrollTo(app, 1500);
  EXPECT_EQ(barY(app), 667) << app.log();
}

TEST_F(TabBarTest, SafeAreaBarWithABottomInsetAndTheMorePanel) {
  AppProcess app(config({"--tab-bar", "--safe-area-bottom", "34"}));
  ASSERT_TRUE(app.start()) << app.log();
  json state = app.waitFor([](const json& s) { return !bar(s).is_null(); });
  ASSERT_FALSE(bar(state).is_null()) << app.log();
  EXPECT_EQ(bar(state)["frame"], json({0, 633, 375, 34}));
  json web = findView(state["views"], "class", "WKWebView");
  EXPECT_EQ(web["frame"], json({0, 0, 375, 633}));
  auto more = app.send({{"cmd", "tabMore"}});
  ASSERT_TRUE(more && (*more)["ok"] == true && (*more)["raised"] == true);
  json panel = findView(app.state()["views"], "accessibilityIdentifier", "tabBarMoreView");
  ASSERT_FALSE(panel.is_null());
  EXPECT_EQ(panel["frame"], json({255, 363, 115, 250}));
}

TEST_F(TabBarTest, GalleryShowsEveryPieceAndLogsTheCallbacks) {
  AppProcess app(config({"--gallery"}));
  ASSERT_TRUE(app.start()) << app.log();
  json state = app.state();
  EXPECT_EQ(state["root"], "GalleryViewController");
  for (const char* cls : {"TabMenuView", "TabSubMenuView"}) {
    EXPECT_TRUE(findView(state["views"], "class", cls).is_object()) << cls;
  }
  EXPECT_TRUE(findView(state["views"], "title", "SUB MENU").is_object());  // the test screen

  ASSERT_EQ(app.send({{"cmd", "tap"}, {"title", "QR장바구니"}}).value()["ok"], true);
  ASSERT_EQ(app.send({{"cmd", "tap"}, {"title", "서브메뉴"}}).value()["ok"], true);
  ASSERT_EQ(app.send({{"cmd", "tap"}, {"title", "지점혜택"}}).value()["ok"], true);
  ASSERT_EQ(app.send({{"cmd", "tap"}, {"title", "Empty"}}).value()["ok"], true);
  ASSERT_EQ(app.send({{"cmd", "tap"}, {"title", "알림"}}).value()["ok"], true);
  state = app.waitFor([](const json& s) { return !s["windows"].empty(); });
  ASSERT_EQ(state["windows"].size(), 1u);
  json card = findView(state["windows"][0], "class", "WYCustomAlertView");
  ASSERT_TRUE(card.is_object());
  ASSERT_EQ(app.send({{"cmd", "tap"}, {"title", "확인"}}).value()["ok"], true);
  state = app.waitFor([](const json& s) { return s["windows"].empty(); });
  EXPECT_TRUE(state["windows"].empty());
  std::string log = app.log();
  EXPECT_NE(log.find("didTabMenuViewClickButton : 1"), std::string::npos) << log;
  EXPECT_NE(log.find("didTabSubMenuViewClickButton : 2"), std::string::npos) << log;
  EXPECT_NE(log.find("clickedButtonAtIndex : 1"), std::string::npos) << log;
}

}  // namespace
}  // namespace corva
