// The real app used as a person at a desktop uses it: read through the accessibility bus as
// a screen reader reads it, driven with real key presses (XTEST), resized like a window.
#include <cstdio>

#include "pushAppFixture.h"

namespace corva::test {
namespace {

const std::vector<std::string> kTabs = {"홈", "카테고리", "장바구니", "주문내역", "마이페이지"};

class DesktopUseTest : public PushAppTest {
 protected:
  // Runs the AT-SPI reader against the app; its JSON answer, or null when it failed.
  json atspi(const std::vector<std::string>& args) {
    std::string command = std::string("timeout 20 /usr/bin/python3 ") + A11Y_PROBE_PATH;
    for (const auto& a : args) command += " '" + a + "'";
    command += " " + std::string("2>&1");
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
      if (pclose(pipe) != 0) {
        ADD_FAILURE() << "AT-SPI reader: " << out;
        return nullptr;
      }
    }
    json answer = json::parse(out, nullptr, false);
    return answer.is_discarded() ? json(nullptr) : answer;
  }
  json tree() { return atspi({"tree", std::to_string(app->pid())}); }
  json focused() { return atspi({"focused", std::to_string(app->pid())}); }
  // Polls the reader until `predicate` holds on what `read` answers; the last answer.
  json waitAtspi(const std::function<json()>& read, const std::function<bool(const json&)>& ok) {
    json last;
    for (auto end = SteadyClock::now() + 15s; SteadyClock::now() < end;
         std::this_thread::sleep_for(200ms)) {
      last = read();
      if (ok(last)) return last;
    }
    return last;
  }
  // Every native element of the tree, depth first (GTK 4.8 does not mark what is showing;
  // what is hidden is not in the tree). The page's own tree, where the toolkit plugs it in, is
  // the engine's and left out.
  static void flatten(const json& node, std::vector<json>& out) {
    if (!node.is_object()) return;
    out.push_back(node);
    if (node["role"] == "document web") return;
    for (const auto& child : node["children"]) flatten(child, out);
  }
  static std::vector<json> showing(const json& root, const std::string& role) {
    std::vector<json> all, out;
    flatten(root, all);
    for (auto& n : all) {
      if (n["role"] == role) out.push_back(n);
    }
    return out;
  }
  // The dialog roles a screen reader announces as an alert dialog.
  static bool isAlertDialog(const json& node) {
    return node["role"] == "alert" || node["role"] == "dialog";
  }
  static std::vector<json> dialogs(const json& root) {
    std::vector<json> all, out;
    flatten(root, all);
    for (auto& n : all) {
      if (isAlertDialog(n)) out.push_back(n);
    }
    return out;
  }
  // Real key presses into the app's window (XTEST): the window gets the keyboard first.
  bool keys(const std::string& sequence) {
    const std::string window =
        "$(xdotool search --sync --onlyvisible --pid " + std::to_string(app->pid()) + " | head -1)";
    return runShell("w=" + window +
                    " && xdotool windowfocus --sync \"$w\" && xdotool key --delay 80 " +
                    sequence) == 0;
  }
  static int runShell(const std::string& script) {
    return runCommand({"/bin/sh", "-c", script + " >/dev/null 2>&1"}, 20s);
  }
  json eval(const std::string& js) {
    auto answer = app->send({{"cmd", "eval"}, {"js", js}});
    return answer && (*answer)["ok"] == true ? (*answer)["value"] : json();
  }
  bool pageReady() {
    return eval("document.readyState === 'complete' && typeof window.appBtnCall === 'function'") ==
           true;
  }
  bool waitPageReady() {
    app->waitFor([&](const json&) { return pageReady(); }, 30s);
    return pageReady();
  }
  static bool noticeShown(const json& s) {
    return s["views"].dump().find("permissionNotiPopup") != std::string::npos;
  }
};

TEST_F(DesktopUseTest, AScreenReaderAndTheKeyboardReachTheNativeViews) {
  startApp({"--tab-bar", "--safe-area-bottom", "34"});
  waitForContainer();
  ASSERT_TRUE(noticeShown(app->waitFor(noticeShown, 20s))) << app->log();

  // The notice is a dialog named by its title; it has taken the keyboard focus.
  json root = waitAtspi([&] { return tree(); }, [&](const json& t) { return !dialogs(t).empty(); });
  auto shownDialogs = dialogs(root);
  ASSERT_EQ(shownDialogs.size(), 1u) << root.dump(1);
  EXPECT_EQ(shownDialogs[0]["name"], "알림 수신 안내");
  EXPECT_NE(shownDialogs[0]["description"].get<std::string>().find("알림으로 보내 드립니다"),
            std::string::npos);
  json focus =
      waitAtspi([&] { return focused(); },
                [](const json& f) { return f.is_object() && f["name"] == "알림 수신 안내"; });
  EXPECT_EQ(focus["name"], "알림 수신 안내") << focus;

  // Tab reaches its 확인; Enter presses it.
  ASSERT_TRUE(keys("Tab"));
  focus = waitAtspi([&] { return focused(); },
                    [](const json& f) { return f.is_object() && f["name"] == "확인"; });
  EXPECT_EQ(focus, json({{"role", "push button"}, {"name", "확인"}}));
  ASSERT_TRUE(keys("Return"));
  EXPECT_FALSE(noticeShown(app->waitFor([](const json& s) { return !noticeShown(s); }, 10s)));

  // The tab bar: five push buttons with their names, in order.
  root = tree();
  std::vector<std::string> names;
  for (const auto& button : showing(root, "push button")) {
    std::string name = button["name"];
    if (std::find(kTabs.begin(), kTabs.end(), name) != kTabs.end()) names.push_back(name);
  }
  EXPECT_EQ(names, kTabs) << root.dump(1);
  for (const auto& button : showing(root, "push button")) {
    EXPECT_NE(button["name"], "") << "a nameless button: " << button.dump();
  }
  // The cart's badge is heard with its button.
  for (const auto& button : showing(root, "push button")) {
    if (button["name"] == "장바구니") {
      EXPECT_EQ(button["description"], "장바구니, 0");
    }
  }

  // Pressing 카테고리 through the accessibility interface runs its page call.
  ASSERT_TRUE(waitPageReady()) << app->log();
  json pressed = atspi({"press", std::to_string(app->pid()), "push button", "카테고리"});
  ASSERT_TRUE(pressed.is_object());
  json calls;
  app->waitFor([&](const json&) {
    calls = eval("JSON.stringify(window.__calls.filter(c => c.fn === 'appBtnCall'))");
    return calls.is_string() && calls.get<std::string>().find("[3]") != std::string::npos;
  });
  ASSERT_TRUE(calls.is_string()) << app->log();
  EXPECT_NE(calls.get<std::string>().find("\"args\":[3]"), std::string::npos) << calls;
}

TEST_F(DesktopUseTest, APushAlertIsADialogEscapeCancelsItAndReturnOpensIt) {
  startReceiving();
  ASSERT_TRUE(waitPageReady()) << app->log();
  const std::string home = eval("location.href");
  auto send = [&](const std::string& title, const std::string& path) {
    control("POST", "/__sim/push",
            {{"device", device()["deviceId"]},
             {"title", title},
             {"text", "본문"},
             {"link", sim.storeUrl() + path}});
    return app->waitFor([](const json& s) { return !s["alerts"].empty(); }, 15s);
  };
  json state = send("첫 소식", "/estore/kr/ko/event/first");
  ASSERT_FALSE(state["alerts"].empty()) << app->log();
  json root = waitAtspi([&] { return tree(); }, [&](const json& t) { return !dialogs(t).empty(); });
  ASSERT_EQ(dialogs(root).size(), 1u) << root.dump(1);
  EXPECT_EQ(dialogs(root)[0]["name"], "첫 소식");
  EXPECT_EQ(dialogs(root)[0]["description"], "본문");
  // The keys go where the focus is: the alert holds it once it is drawn.
  waitAtspi([&] { return focused(); },
            [](const json& f) { return f.is_object() && f["name"] == "첫 소식"; });
  ASSERT_TRUE(keys("Escape"));
  state = app->waitFor([](const json& s) { return s["alerts"].empty(); }, 10s);
  EXPECT_TRUE(state["alerts"].empty());
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(eval("location.href"), home) << "Escape opened the link";

  // Control: the same keys reach the next alert, and Return opens its link.
  state = send("둘째 소식", "/estore/kr/ko/event/second");
  ASSERT_FALSE(state["alerts"].empty());
  waitAtspi([&] { return focused(); },
            [](const json& f) { return f.is_object() && f["name"] == "둘째 소식"; });
  ASSERT_TRUE(keys("Return"));
  app->waitFor([&](const json&) {
    json href = eval("location.href");
    return href.is_string() && href.get<std::string>().find("/event/second") != std::string::npos;
  });
  EXPECT_NE(eval("location.href").dump().find("/event/second"), std::string::npos) << app->log();
}

TEST_F(DesktopUseTest, ReloadBackZoomAndQuitFromTheKeyboard) {
  startReceiving();
  ASSERT_TRUE(waitPageReady()) << app->log();
  const std::string home = eval("location.href");
  const std::string homePath = home.substr(sim.storeUrl().size());
  auto pageRequests = [&] {
    std::vector<json> out;
    for (const auto& r : sim.journal()) {
      std::string path = r.value("path", "");
      std::string query = r.value("query", "");
      if (path + (query.empty() ? "" : "?" + query) == homePath) out.push_back(r);
    }
    return out;
  };
  const size_t before = pageRequests().size();
  ASSERT_GE(before, 1u) << homePath;

  // F5: the page again, with the app headers.
  ASSERT_TRUE(keys("F5"));
  std::vector<json> requests;
  for (auto end = SteadyClock::now() + 15s;
       SteadyClock::now() < end && (requests = pageRequests()).size() <= before;
       std::this_thread::sleep_for(100ms)) {
  }
  ASSERT_EQ(requests.size(), before + 1) << app->log();
  EXPECT_EQ(requests.back()["headers"].value("isappconnect", ""), "Y");
  ASSERT_TRUE(waitPageReady());

  // Alt+Left goes back to where the page came from, and never before the first page.
  eval("location.href = '/estore/kr/ko/cart'; 1");
  app->waitFor([&](const json&) { return eval("location.pathname") == "/estore/kr/ko/cart"; });
  ASSERT_EQ(eval("location.pathname"), "/estore/kr/ko/cart");
  ASSERT_TRUE(keys("alt+Left"));
  app->waitFor([&](const json&) { return eval("location.href") == home; });
  EXPECT_EQ(eval("location.href"), home);
  ASSERT_TRUE(keys("alt+Left"));
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(eval("location.href"), home) << "went back past the first page";
  ASSERT_TRUE(keys("alt+Right"));
  app->waitFor([&](const json&) { return eval("location.pathname") == "/estore/kr/ko/cart"; });
  EXPECT_EQ(eval("location.pathname"), "/estore/kr/ko/cart");

  // Ctrl+plus zooms the page; Ctrl+Q ends the app the usual way, its settings saved.
  ASSERT_TRUE(keys("ctrl+plus"));
  json state = app->waitFor([](const json& s) { return s["settings"].contains("pageZoom"); });
  EXPECT_EQ(state["settings"]["pageZoom"], 1.1);
  ASSERT_TRUE(keys("ctrl+q"));
  EXPECT_EQ(app->wait(), 0) << app->log();
  EXPECT_NE(app->log().find("applicationWillTerminate"), std::string::npos) << app->log();
  Dict saved = readSettingsFile(dataDir());
  ASSERT_TRUE(saved.count("pageZoom"));
  ASSERT_TRUE(saved["pageZoom"].real());
  EXPECT_DOUBLE_EQ(*saved["pageZoom"].real(), 1.1);
}

TEST_F(DesktopUseTest, AResizedWindowGivesThePageItsNewWidth) {
  startApp({"--tab-bar"});
  waitForContainer();
  ASSERT_TRUE(waitPageReady()) << app->log();
  EXPECT_EQ(eval("window.innerWidth"), 375);
  const std::string window =
      "$(xdotool search --sync --onlyvisible --pid " + std::to_string(app->pid()) + " | head -1)";
  // The window's frame (its border and title bar) takes a little of the size asked for.
  ASSERT_EQ(runShell("xdotool windowsize " + window + " 520 900"), 0);
  app->waitFor([&](const json&) {
    json width = eval("window.innerWidth");
    return width.is_number() && width.get<int>() > 480;
  });
  json width = eval("window.innerWidth");
  ASSERT_TRUE(width.is_number()) << app->log();
  EXPECT_GT(width.get<int>(), 480) << app->log();
  EXPECT_LE(width.get<int>(), 520);
  json state = app->state();
  EXPECT_EQ(state["views"]["frame"][2], width) << "the screen is the window's content";
  // Below the floor, the screen stays at the floor.
  ASSERT_EQ(runShell("xdotool windowsize " + window + " 200 300"), 0);
  app->waitFor([&](const json&) { return eval("window.innerWidth") == 320; });
  EXPECT_EQ(eval("window.innerWidth"), 320) << app->log();
}

}  // namespace
}  // namespace corva::test
