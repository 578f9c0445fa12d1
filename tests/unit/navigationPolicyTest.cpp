/*
 * Tests how navigations in the store's web container are decided and what the container then does.
 * The pure part checks decideNavigation, which maps a NavigationAction and a NavigationContext to
 * a NavigationDecision naming the rule number, the policy and the effect. It also checks
 * completesSiteLogout, rawScheme and rawHost on their own. The fixture part opens a container with
 * a fake launcher and drives it through decidePolicyForNavigationAction, web().commit,
 * viewDidAppear and createWebViewWithConfiguration. It then reads the launcher's opened list,
 * web().loads, the captured log, alerts and the shared login state; launcher answers arrive only
 * when queue.runUntilIdle runs, so tests check both before and after.
 */
#include <filesystem>

#include "app/appDelegate.h"
#include "push/pushViewController.h"
#include "services/globalObject.h"
#include "support/alertChecks.h"
#include "support/appProcess.h"
#include "support/containerFixture.h"
#include "support/fakeLauncher.h"
#include "support/fakes.h"
#include "ui/uiAlertController.h"
#include "ui/uiWindow.h"
#include "web/mainView.h"
#include "web/navigationPolicy.h"

namespace corva {
namespace {

using Effect = NavigationEffect;
using Policy = NavigationPolicy;

// kStore is the context's only domain, and kHome is exactly what the container loads for
// BringBackHome, as PlainHomeAddressIsReplacedByTheAppHome checks.
constexpr const char* kStore = "https://m.corvadin.co.kr";
constexpr const char* kHome = "https://m.corvadin.co.kr/estore/kr/ko?uiel=Mobile&isAppConnect=Y";

// Each call builds a fresh context, so a test that edits a field, as the storeHost test does,
// changes only its own copy. storeHost is the host that committed pages are compared against for
// commands and logout, and a URL starting with appStorePrefix is opened outside by rule 1.
NavigationContext storeContext() {
  NavigationContext c;
  c.domains = kStore;
  c.homeURL = kHome;
  c.storeHost = "m.corvadin.co.kr";
  c.appStorePrefix = "https://apps.corvadin.co.kr/app/";
  return c;
}

// One expected decision. test is the number of the rule, 1 to 8, that decided it. openURL defaults
// to empty, and expectRow always compares it, so rows whose effect hands nothing over expect an
// empty openURL.
struct Row {
  const char* url;
  int test;
  Policy policy;
  Effect effect;
  const char* openURL = "";  // OpenOutside / RefusedOutside
};

// Compares all four fields separately so a failing row names the field that differs; the label
// carries the URL and the frame kind, and describe prints the effect by name.
void expectRow(const Row& row, const NavigationDecision& d, const std::string& label) {
  EXPECT_EQ(d.test, row.test) << label;
  EXPECT_EQ(d.policy, row.policy) << label;
  EXPECT_EQ(d.effect, row.effect) << label << " got " << describe(d.effect);
  EXPECT_EQ(d.openURL, row.openURL) << label;
}

// Every test in order, with the edge cases and the allowlist. The page that navigates is the
// store's own, after a click; main frame and sub frames decide alike.
TEST(NavigationPolicy, DecisionTable) {
  // Rows are grouped by the rule that decides them, and each group shows where the rule stops.
  // Rule 1's markers match case-sensitively anywhere in the URL, even in mailto and javascript.
  // Its schemes still go through the allowlist, so file and javascript are refused while the
  // navigation stays cancelled. Rule 2 removes every marker in one pass: removing the inner marker
  // of "corvamall.excorvamall.external:ternal:" joins "corvamall.ex" and "ternal:" into a new
  // marker, which stays and has no allowed scheme. An unparsable remainder is refused with an
  // empty openURL, while rule 8 keeps the input.
  const Row rows[] = {
      // 1. outside-browser links, before anything else
      {"https://apps.corvadin.co.kr/app/corvamall/id1149260012", 1, Policy::Cancel,
       Effect::OpenOutside, "https://apps.corvadin.co.kr/app/corvamall/id1149260012"},
      {"https://m.corvadin.co.kr/estore/kr/ko/event?uiel=Desktop", 1, Policy::Cancel,
       Effect::OpenOutside, "https://m.corvadin.co.kr/estore/kr/ko/event?uiel=Desktop"},
      {"https://m.corvadin.co.kr/estore/kr/ko/event?outbrws=Y", 1, Policy::Cancel,
       Effect::OpenOutside, "https://m.corvadin.co.kr/estore/kr/ko/event?outbrws=Y"},
      {"mailto:cs@corvadin.co.kr?outbrws=Y", 1, Policy::Cancel, Effect::OpenOutside,
       "mailto:cs@corvadin.co.kr?outbrws=Y"},
      {"https://m.corvadin.co.kr/logout/success?outbrws=Y", 1, Policy::Cancel, Effect::OpenOutside,
       "https://m.corvadin.co.kr/logout/success?outbrws=Y"},
      {"file:///etc/passwd?outbrws=Y", 1, Policy::Cancel, Effect::RefusedOutside,
       "file:///etc/passwd?outbrws=Y"},
      {"javascript:alert(1)//uiel=Desktop", 1, Policy::Cancel, Effect::RefusedOutside,
       "javascript:alert(1)//uiel=Desktop"},
      // case-sensitive: these are ordinary pages
      {"https://m.corvadin.co.kr/event?outbrws=y", 7, Policy::Allow, Effect::None},
      {"https://m.corvadin.co.kr/event?uiel=desktop", 7, Policy::Allow, Effect::None},
      {"https://apps.corvadin.co.kr/kr/app/corvamall/id1", 7, Policy::Allow, Effect::None},

      // 2. the external-open prefix, every occurrence removed
      {"corvamall.external:https://www.corvadin.co.kr/event/", 2, Policy::Cancel,
       Effect::OpenOutside, "https://www.corvadin.co.kr/event/"},
      {"https://m.corvadin.co.kr/go?to=corvamall.external:https://a.example/", 2, Policy::Cancel,
       Effect::OpenOutside, "https://m.corvadin.co.kr/go?to=https://a.example/"},
      {"corvamall.external:corvamall.external:tel:1588-0000", 2, Policy::Cancel,
       Effect::OpenOutside, "tel:1588-0000"},
      {"corvamall.external:corvamall://setUID", 2, Policy::Cancel, Effect::RefusedOutside,
       "corvamall://setUID"},
      // followed by garbage: no URL, nothing handed over, still cancelled
      {"corvamall.external:", 2, Policy::Cancel, Effect::RefusedOutside, ""},
      {"corvamall.external:not a url", 2, Policy::Cancel, Effect::RefusedOutside, ""},
      {"corvamall.external:%%%", 2, Policy::Cancel, Effect::RefusedOutside, ""},
      {"corvamall.external:\xff\xfe:x", 2, Policy::Cancel, Effect::RefusedOutside, ""},
      {"corvamall.external:https://a.example/\x01", 2, Policy::Cancel, Effect::RefusedOutside, ""},
      {"corvamall.external:file:///etc/passwd", 2, Policy::Cancel, Effect::RefusedOutside,
       "file:///etc/passwd"},
      {"corvamall.external:javascript:alert(document.cookie)", 2, Policy::Cancel,
       Effect::RefusedOutside, "javascript:alert(document.cookie)"},
      // the removal is one pass: what it brings together stays, and is refused
      {"corvamall.excorvamall.external:ternal:https://a.example/", 2, Policy::Cancel,
       Effect::RefusedOutside, "corvamall.external:https://a.example/"},

      // 3. app-scheme commands: always cancelled
      {"corvamall://setUID", 3, Policy::Cancel, Effect::RunCommand},
      {"corvamall://setUID?x=1#y", 3, Policy::Cancel, Effect::RunCommand},
      {"corvamall://showPushSettingView", 3, Policy::Cancel, Effect::RunCommand},
      {"corvamall://loginAppleID", 3, Policy::Cancel, Effect::RunCommand},
      {"corvamall://noSuchCommand", 3, Policy::Cancel, Effect::RunCommand},
      {"corvamall://", 3, Policy::Cancel, Effect::RunCommand},
      {"corvamall:setUID", 3, Policy::Cancel, Effect::RunCommand},
      {"corvamall://goToCnApp/logout/success", 3, Policy::Cancel, Effect::RunCommand},
      // other case: not the app scheme, and not a scheme the desktop is handed
      {"Corvamall://setUID", 8, Policy::Cancel, Effect::RefusedOutside, "Corvamall://setUID"},
      {"CORVAMALL://setUID", 8, Policy::Cancel, Effect::RefusedOutside, "CORVAMALL://setUID"},

      // 4. the site's logout is not decided here: the later tests decide
      {"https://m.corvadin.co.kr/estore/kr/ko/logout/success", 7, Policy::Allow, Effect::None},
      {"https://m.corvadin.co.kr/logout/success?goToCnApp", 6, Policy::Cancel,
       Effect::OfferCompanionApp},
      {"ftp://m.corvadin.co.kr/logout/success", 8, Policy::Cancel, Effect::RefusedOutside,
       "ftp://m.corvadin.co.kr/logout/success"},

      // 5. the plain home address, exactly
      {"https://m.corvadin.co.kr/estore/kr/ko/?uiel=Mobile", 5, Policy::Cancel,
       Effect::BringBackHome},
      {"https://m.corvadin.co.kr/estore/kr/ko/?uiel=Mobile&isAppConnect=Y", 7, Policy::Allow,
       Effect::None},
      {"https://m.corvadin.co.kr/estore/kr/ko/?uiel=Mobile#top", 7, Policy::Allow, Effect::None},
      {"https://M.corvadin.co.kr/estore/kr/ko/?uiel=Mobile", 7, Policy::Allow, Effect::None},
      {"http://m.corvadin.co.kr/estore/kr/ko/?uiel=Mobile", 7, Policy::Allow, Effect::None},

      // 6. the companion app wins over test 7
      {"https://m.corvadin.co.kr/estore/kr/ko/event?goToCnApp", 6, Policy::Cancel,
       Effect::OfferCompanionApp},
      {"about:goToCnApp", 6, Policy::Cancel, Effect::OfferCompanionApp},

      // 7. web pages, any host, empty host included
      {"https://m.corvadin.co.kr/estore/kr/ko/cart", 7, Policy::Allow, Effect::None},
      {"http://example.com/", 7, Policy::Allow, Effect::None},
      {"https://", 7, Policy::Allow, Effect::None},
      {"https:///nohost", 7, Policy::Allow, Effect::None},
      {"https://m.corvadin.co.kr/a?u=corvamall://setUID", 7, Policy::Allow, Effect::None},

      // 8. everything else goes outside, if the allowlist lets it
      {"mailto:cs@corvadin.co.kr", 8, Policy::Cancel, Effect::OpenOutside,
       "mailto:cs@corvadin.co.kr"},
      {"tel:1588-0000", 8, Policy::Cancel, Effect::OpenOutside, "tel:1588-0000"},
      {"sms:1588-0000", 8, Policy::Cancel, Effect::OpenOutside, "sms:1588-0000"},
      {"corvamallcn://open", 8, Policy::Cancel, Effect::OpenOutside, "corvamallcn://open"},
      {"corvadincn://open", 8, Policy::Cancel, Effect::OpenOutside, "corvadincn://open"},
      {"HTTPS://m.corvadin.co.kr/", 8, Policy::Cancel, Effect::OpenOutside,
       "HTTPS://m.corvadin.co.kr/"},
      {"about:blank", 8, Policy::Cancel, Effect::RefusedOutside, "about:blank"},
      {"file:///etc/passwd", 8, Policy::Cancel, Effect::RefusedOutside, "file:///etc/passwd"},
      {"data:text/html,<b>x</b>", 8, Policy::Cancel, Effect::RefusedOutside,
       "data:text/html,<b>x</b>"},
      {"javascript:alert(1)", 8, Policy::Cancel, Effect::RefusedOutside, "javascript:alert(1)"},
      {"blob:https://m.corvadin.co.kr/1234", 8, Policy::Cancel, Effect::RefusedOutside,
       "blob:https://m.corvadin.co.kr/1234"},
      {"smb://host/share", 8, Policy::Cancel, Effect::RefusedOutside, "smb://host/share"},
      {"otherapp://open", 8, Policy::Cancel, Effect::RefusedOutside, "otherapp://open"},
      // URLs that do not parse
      {"", 8, Policy::Cancel, Effect::RefusedOutside, ""},
      {"not a url", 8, Policy::Cancel, Effect::RefusedOutside, "not a url"},
      {"://m.corvadin.co.kr/", 8, Policy::Cancel, Effect::RefusedOutside, "://m.corvadin.co.kr/"},
      {"tel:1588 0000", 8, Policy::Cancel, Effect::RefusedOutside, "tel:1588 0000"},
      {"mailto://[::1", 8, Policy::Cancel, Effect::RefusedOutside, "mailto://[::1"},
  };
  // Every row is decided twice, with the store's page committed and a gesture. Only the frame flag
  // differs.
  for (const Row& row : rows) {
    for (bool mainFrame : {true, false}) {
      // Fields in order: URL, main frame, the main frame's committed page, and whether a user's
      // gesture started it; later tests pass a fifth, whether the app itself started the load.
      NavigationAction action{row.url, mainFrame, "https://m.corvadin.co.kr/estore/kr/ko/", true};
      // Starts from a copy of the row, so only the frame-dependent field has to be changed.
      Row expected = row;
      // A frame the engine names runs no command; everything else decides alike.
      if (!mainFrame && row.effect == Effect::RunCommand) {
        // In a named frame a command becomes CommandFromOtherOrigin while the rule number and the
        // Cancel policy stay the same. Every other row must match in both frames.
        expected.effect = Effect::CommandFromOtherOrigin;
      }
      expectRow(expected, decideNavigation(action, storeContext()),
                std::string(row.url) + (mainFrame ? " (main frame)" : " (named frame)"));
    }
  }
}

// The command is chosen from the host exactly as written, so case matters, while userinfo, port,
// path, query and fragment are ignored. An empty host, no "//" or an empty authority before
// "/setUID" give Unknown. The effect is still RunCommand each time, even without a gesture.
TEST(NavigationPolicy, CommandsNameTheirHostAsWritten) {
  const std::pair<const char*, AppCommand> rows[] = {
      {"corvamall://setUID", AppCommand::SetUID},
      {"corvamall://setUID/path?q#f", AppCommand::SetUID},
      {"corvamall://user@setUID:99", AppCommand::SetUID},
      {"corvamall://showPushSettingView", AppCommand::ShowPushSettingView},
      {"corvamall://loginAppleID", AppCommand::LoginAppleID},
      {"corvamall://setuid", AppCommand::Unknown},
      {"corvamall://SETUID", AppCommand::Unknown},
      {"corvamall://", AppCommand::Unknown},
      {"corvamall:setUID", AppCommand::Unknown},
      {"corvamall:///setUID", AppCommand::Unknown},
  };
  // Main frame with the store's page committed, so the command is trusted and only the host
  // decides which one it is.
  for (const auto& [url, command] : rows) {
    NavigationDecision d =
        decideNavigation({url, true, "https://m.corvadin.co.kr/", false}, storeContext());
    EXPECT_EQ(d.effect, Effect::RunCommand) << url;
    EXPECT_EQ(d.command, command) << url;
  }
}

// Commands count only while the main frame's committed document is on the store's origin, read
// as the engine reads addresses, and never for a frame the engine names.
TEST(NavigationPolicy, CommandsFromAnotherOriginAreRefused) {
  // The committed pages are read as origins. The scheme must be https, the host is compared
  // without case and port 443 equals no port. A trailing dot, another port, http, a longer host
  // and userinfo all make another origin. A backslash ends the authority, so "evil.example\@m..."
  // has host evil.example, while "m...\@evil.example" has the store's host followed by a path.
  const std::pair<const char*, bool> committed[] = {
      {"https://m.corvadin.co.kr/estore/kr/ko/", true},
      {"https://M.Corvadin.co.kr/", true},      // host names are not case-sensitive
      {"https://m.corvadin.co.kr:443/", true},  // the default port is no other origin
      {"https://m.corvadin.co.kr./", false},    // the engine keeps the trailing dot
      {"https://m.corvadin.co.kr:8443/", false},
      {"http://m.corvadin.co.kr/", false},
      {"https://m.corvadin.co.kr.evil.example/", false},
      {"https://evil.example/?https://m.corvadin.co.kr/", false},
      {"https://m.corvadin.co.kr@evil.example/", false},
      {"https://evil.example\\@m.corvadin.co.kr/", false},  // the authority ends at the backslash
      {"https://m.corvadin.co.kr\\@evil.example/", true},
      {"about:blank", false},
      {"", false},
  };
  // Every page is tried from both frames: the policy is Cancel in all cases, and the command runs
  // only for a trusted page in the main frame.
  for (const auto& [page, trusted] : committed) {
    for (bool mainFrame : {true, false}) {
      NavigationDecision d =
          decideNavigation({"corvamall://setUID", mainFrame, page, true}, storeContext());
      EXPECT_EQ(d.policy, Policy::Cancel) << page;
      EXPECT_EQ(d.effect,
                trusted && mainFrame ? Effect::RunCommand : Effect::CommandFromOtherOrigin)
          << page << (mainFrame ? "" : " (named frame)");
    }
  }
  // A store with no known host trusts no page.
  NavigationContext none = storeContext();
  // With an empty storeHost no page's host can match, so even a main-frame command from an https
  // page is refused.
  none.storeHost.clear();
  EXPECT_EQ(decideNavigation({"corvamall://setUID", true, "https://x/", false}, none).effect,
            Effect::CommandFromOtherOrigin);
}

// What hands something to the desktop needs a user's gesture or the app's own load; what
// stays in the app does not.
TEST(NavigationPolicy, HandOffsNeedAGestureOrTheApp) {
  // Expected effects with a gesture; a hand-off that lacks both a gesture and the app's own start
  // turns into NoGesture.
  const std::pair<const char*, Effect> rows[] = {
      {"https://m.corvadin.co.kr/estore/kr/ko/event?outbrws=Y", Effect::OpenOutside},
      {"https://apps.corvadin.co.kr/app/corvamall/id1", Effect::OpenOutside},
      {"corvamall.external:https://www.corvadin.co.kr/event/", Effect::OpenOutside},
      {"mailto:cs@corvadin.co.kr", Effect::OpenOutside},
      {"corvamallcn://open", Effect::OpenOutside},
      {"https://m.corvadin.co.kr/estore/kr/ko/event?goToCnApp", Effect::OfferCompanionApp},
      // never handed over, with or without a gesture
      {"file:///etc/passwd", Effect::RefusedOutside},
      // not hand-offs
      {"corvamall://setUID", Effect::RunCommand},
      {"https://m.corvadin.co.kr/estore/kr/ko/?uiel=Mobile", Effect::BringBackHome},
      {"https://m.corvadin.co.kr/estore/kr/ko/cart", Effect::None},
  };
  const std::string page = "https://m.corvadin.co.kr/estore/kr/ko/";
  for (const auto& [url, effect] : rows) {
    // Only these two effects reach the launcher. RefusedOutside never does, so a gesture changes
    // nothing for it, and RunCommand, BringBackHome and None stay in the app.
    const bool handOff = effect == Effect::OpenOutside || effect == Effect::OfferCompanionApp;
    // The three actions differ only in the gesture flag and the app-started flag.
    NavigationAction gesture{url, true, page, true};
    NavigationAction byTheApp{url, true, page, false, true};
    NavigationAction byAScript{url, true, page, false, false};
    EXPECT_EQ(decideNavigation(gesture, storeContext()).effect, effect) << url;
    EXPECT_EQ(decideNavigation(byTheApp, storeContext()).effect, effect) << url;
    NavigationDecision d = decideNavigation(byAScript, storeContext());
    // Without a gesture or the app's own start a hand-off becomes NoGesture, but the policy equals
    // the gesture case's, so the navigation is still cancelled rather than loaded.
    EXPECT_EQ(d.effect, handOff ? Effect::NoGesture : effect) << url;
    EXPECT_EQ(d.policy, decideNavigation(gesture, storeContext()).policy) << url;
  }
}

// The site's logout completes when the main frame commits the store's own logout page, once.
TEST(NavigationPolicy, LogoutCompletesOnTheStoresCommittedLogoutPage) {
  // The third argument is a flag read alongside the page. The rows show completion when the
  // committed page has the store's origin, as in the command test, and contains "logout/success"
  // case-sensitively anywhere, even in the query. The flag must also not be exactly "Y"; absent,
  // empty and lowercase "y" all complete.
  const std::string store = "m.corvadin.co.kr";
  struct Row {
    const char* committed;
    std::optional<std::string> flag;
    bool completes;
  };
  const Row rows[] = {
      {"https://m.corvadin.co.kr/estore/kr/ko/logout/success", "N", true},
      {"https://m.corvadin.co.kr/estore/kr/ko/logout/success", std::nullopt, true},
      {"https://m.corvadin.co.kr/estore/kr/ko/logout/success", "", true},
      {"https://m.corvadin.co.kr/estore/kr/ko/logout/success", "y", true},
      {"https://m.corvadin.co.kr/estore/kr/ko/logout/success", "Y", false},
      {"https://m.corvadin.co.kr:443/x?next=logout/success", "N", true},
      {"https://m.corvadin.co.kr/estore/kr/ko/Logout/Success", "N", false},
      // not the store's origin
      {"http://m.corvadin.co.kr/estore/kr/ko/logout/success", "N", false},
      {"https://m.corvadin.co.kr:8443/estore/kr/ko/logout/success", "N", false},
      {"https://evil.example/estore/kr/ko/logout/success", "N", false},
      {"https://evil.example/?https://m.corvadin.co.kr/logout/success", "N", false},
      {"https://m.corvadin.co.kr.evil.example/logout/success", "N", false},
      {"about:blank#logout/success", "N", false},
      {"", "N", false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(completesSiteLogout(row.committed, store, row.flag), row.completes)
        << row.committed << " " << row.flag.value_or("(absent)");
  }
  // An empty store host matches no page, so even the store's logout page does not complete.
  EXPECT_FALSE(completesSiteLogout("https://m.corvadin.co.kr/logout/success", "", "N"));
}

// Both return the text as written, without lowercasing. A scheme must start with a letter and must
// not be empty. The host excludes userinfo and the port but keeps IPv6 brackets. A URL with no
// "//" authority, or with an empty host before a port, gives nullopt.
TEST(NavigationPolicy, RawSchemeAndHostKeepTheirCase) {
  EXPECT_EQ(rawScheme("Corvamall://setUID"), "Corvamall");
  EXPECT_EQ(rawHost("corvamall://setUID:12/x"), "setUID");
  EXPECT_EQ(rawHost("https://[::1]:8/"), "[::1]");
  EXPECT_EQ(rawScheme("1http://x"), std::nullopt);
  EXPECT_EQ(rawScheme(":x"), std::nullopt);
  EXPECT_EQ(rawHost("mailto:a@b"), std::nullopt);
  EXPECT_EQ(rawHost("corvamall://:80"), std::nullopt);
}

// ---- the container running the decision's effects ----

class NavigationTest : public test::ContainerFixture {
 protected:
  // The fake launcher is put into the services before the container opens. Later assignments to
  // services.launcher are seen on the next open call, as the failed-open test shows by setting it
  // to null.
  NavigationTest() {
    services.launcher = &launcher;
    openContainer();
  }
  // Defaults to a main-frame navigation with a gesture from the store's page. Only the policy
  // comes back, so tests read the effects through the fakes and the log.
  NavigationPolicy navigate(const std::string& url,
                            const std::string& from = "https://m.corvadin.co.kr/estore/kr/ko/",
                            bool mainFrame = true) {
    return container->decidePolicyForNavigationAction({url, mainFrame, from, true});
  }

  // Built on the fixture's queue, so its answers are delivered only when the queue runs. It
  // records each URL handed to it in opened, and succeeds chooses the answer.
  test::FakeLauncher launcher{queue};
};

TEST_F(NavigationTest, EveryDecisionIsLoggedFirst) {
  test::LogCapture log;
  navigate("https://m.corvadin.co.kr/estore/kr/ko/cart");
  // The decision line must come before anything the effect logs.
  ASSERT_FALSE(log.lines.empty());
  EXPECT_EQ(log.lines.front(),
            ">>>>>> mainView::decidePolicyForNavigationAction - "
            "url:https://m.corvadin.co.kr/estore/kr/ko/cart");
}

// Only allowlisted URLs reach the desktop, in order; refused ones are logged, not handed over.
TEST_F(NavigationTest, OutsideLinksReachTheLauncherOnlyThroughTheAllowlist) {
  // Six navigations, all cancelled: three allowed hand-offs, two refused schemes (one from a named
  // frame) and a marker with no URL after it.
  test::LogCapture log;
  EXPECT_EQ(navigate("https://m.corvadin.co.kr/e?outbrws=Y"), NavigationPolicy::Cancel);
  EXPECT_EQ(navigate("corvamall.external:https://www.corvadin.co.kr/event/"),
            NavigationPolicy::Cancel);
  EXPECT_EQ(navigate("file:///etc/passwd"), NavigationPolicy::Cancel);
  EXPECT_EQ(navigate("about:blank", "https://m.corvadin.co.kr/", false), NavigationPolicy::Cancel);
  EXPECT_EQ(navigate("corvamall.external:%%%"), NavigationPolicy::Cancel);
  EXPECT_EQ(navigate("tel:1588-0000"), NavigationPolicy::Cancel);
  // Only the allowed URLs arrive, in the order they were decided, and rule 2's marker has already
  // been removed from the second one.
  EXPECT_EQ(launcher.opened,
            (std::vector<std::string>{"https://m.corvadin.co.kr/e?outbrws=Y",
                                      "https://www.corvadin.co.kr/event/", "tel:1588-0000"}));
  EXPECT_EQ(log.count("refused, not a scheme the app hands on: file:///etc/passwd"), 1u);
  EXPECT_EQ(log.count("refused, not a scheme the app hands on: about:blank"), 1u);
  EXPECT_EQ(log.count("no URL to open outside: corvamall.external:%%%"), 1u);
  // Test 8 names what it would open, refused or not; tests 1 and 2 do not.
  EXPECT_EQ(log.count("[shouldStartLoadWithRequest newOpen] : "), 3u);
  EXPECT_TRUE(log.contains("[shouldStartLoadWithRequest newOpen] : tel:1588-0000"));
  EXPECT_TRUE(log.contains("[shouldStartLoadWithRequest newOpen] : about:blank"));
  // The single load is the container's initial one, so no hand-off loaded anything in the page.
  EXPECT_TRUE(web().loads.size() == 1u);  // nothing loaded in the container
}

TEST_F(NavigationTest, FailedOpenIsLoggedAndChangesNothing) {
  // The launcher answers failure, and the answer waits on the queue.
  launcher.succeeds = false;
  test::LogCapture log;
  EXPECT_EQ(navigate("mailto:cs@corvadin.co.kr"), NavigationPolicy::Cancel);
  // The decision returns before the launcher answers, so the failure shows up in the log only
  // after the queue runs.
  EXPECT_FALSE(log.contains("Failed to open URL"));  // the answer comes later
  queue.runUntilIdle();
  EXPECT_EQ(log.count("Failed to open URL: mailto:cs@corvadin.co.kr"), 1u);
  // A failed plain hand-off asks nothing; only the companion app offer shows an alert on failure.
  EXPECT_EQ(shownAlert(), nullptr);

  // Without a launcher, the same failure path.
  services.launcher = nullptr;
  // Starts as true so the check below proves that the completion ran and passed false.
  bool answered = true;
  // With no launcher the completion runs at once with false, without the queue, and logs the same
  // failure line.
  container->openURLWithCompletion("tel:1", [&](bool ok) { answered = ok; });
  EXPECT_FALSE(answered);
  EXPECT_EQ(log.count("Failed to open URL: tel:1"), 1u);
}

TEST_F(NavigationTest, SetUIDTakesTheSplashDownOnceAndOnlyForTheStore) {
  ASSERT_TRUE(container->splitImageView);
  // Kept so it can be checked, after the pointer is cleared, that the cover also left its
  // superview.
  auto cover = container->splitImageView;
  test::LogCapture log;
  // From another origin: refused, the cover stays.
  EXPECT_EQ(navigate("corvamall://setUID", "https://evil.example/"), NavigationPolicy::Cancel);
  EXPECT_TRUE(container->splitImageView);
  // The refusal log names the committed page so a refused command can be traced to its origin.
  EXPECT_TRUE(
      log.contains("command setUID refused: the committed page is not the store's "
                   "(https://evil.example/)"));
  // From a frame the engine names: refused, even while the store's page is committed.
  EXPECT_EQ(navigate("corvamall://setUID", "https://m.corvadin.co.kr/", false),
            NavigationPolicy::Cancel);
  EXPECT_TRUE(container->splitImageView);
  EXPECT_TRUE(log.contains("(https://m.corvadin.co.kr/, another frame)"));
  // Other case: not the command.
  EXPECT_EQ(navigate("Corvamall://setUID"), NavigationPolicy::Cancel);
  EXPECT_TRUE(container->splitImageView);
  // From the store: gone at once, and again is harmless.
  EXPECT_EQ(navigate("corvamall://setUID"), NavigationPolicy::Cancel);
  // A trusted setUID both removes the cover from its superview and clears the container's pointer.
  // A second setUID finds no cover and changes nothing.
  EXPECT_FALSE(container->splitImageView);
  EXPECT_EQ(cover->superview(), nullptr);
  EXPECT_EQ(navigate("corvamall://setUID"), NavigationPolicy::Cancel);
  // Commands cancel the navigation and launch or load nothing.
  EXPECT_TRUE(launcher.opened.empty());
  EXPECT_EQ(web().loads.size(), 1u);
}

TEST_F(NavigationTest, ShowPushSettingViewOpensTheSettingsScreenFromTheStoreOnly) {
  // The settings screen is presented on the window's root controller, so that is where its absence
  // and presence are checked.
  UIViewController* root = app->window->rootViewController();
  // Another origin asks first: refused, nothing presented.
  EXPECT_EQ(navigate("corvamall://showPushSettingView", "https://evil.example/"),
            NavigationPolicy::Cancel);
  EXPECT_EQ(root->presentedViewController(), nullptr);
  // The store's page: the settings screen.
  EXPECT_EQ(navigate("corvamall://showPushSettingView"), NavigationPolicy::Cancel);
  // The presented controller must be the push settings type, not just any controller.
  EXPECT_TRUE(dynamic_cast<PushViewController*>(root->presentedViewController()));
  EXPECT_TRUE(launcher.opened.empty());
}

TEST_F(NavigationTest, UnknownCommandsAreCancelledAndDoNothing) {
  // A well-formed command with an unknown host is cancelled without touching the cover, the
  // launcher or alerts.
  EXPECT_EQ(navigate("corvamall://noSuchCommand"), NavigationPolicy::Cancel);
  EXPECT_TRUE(container->splitImageView);
  EXPECT_TRUE(launcher.opened.empty());
  EXPECT_EQ(shownAlert(), nullptr);
}

TEST_F(NavigationTest, SiteLogoutCompletesOnceUntilTheViewAppearsAgain) {
  // Logs a user in with auto login set, so the logout's effect on both the login state and the
  // stored settings can be seen.
  GlobalObject::sharedInstance()->setLogInInfo("kim", "tok", true);
  const std::string url = "https://m.corvadin.co.kr/estore/kr/ko/logout/success";
  // Deciding the navigation is not enough: a frame's would look the same.
  EXPECT_EQ(navigate(url), NavigationPolicy::Allow);
  EXPECT_TRUE(GlobalObject::isLogin());
  // Committing the store's logout page in the main frame logs out, clears the stored user, turns
  // auto login off and sets the logout flag. It then loads the withdraw URL as a container request
  // with three headers.
  web().commit(url);
  EXPECT_FALSE(GlobalObject::isLogin());
  EXPECT_EQ(setting("UD_USER_ID"), "");
  EXPECT_EQ(setting("UD_AUTO_LOGIN_FLAG"), "0");
  EXPECT_EQ(setting("DF_IS_LOGOUT"), "Y");
  ASSERT_EQ(web().loads.size(), 2u);
  EXPECT_EQ(web().loads[1].url,
            "https://m.corvadin.co.kr/estore/kr/ko/logout?isWithdraw=true&isAppConnect=Y");
  EXPECT_EQ(web().loads[1].headers.size(), 3u);  // the container's own request

  // A second one only passes on.
  GlobalObject::sharedInstance()->setLogInInfo("kim", "tok", true);
  // A second commit before the view appears again leaves the restored login alone and loads
  // nothing.
  web().commit(url);
  EXPECT_TRUE(GlobalObject::isLogin());
  EXPECT_EQ(web().loads.size(), 2u);

  // Once the view appears again it acts again, but only for the store's own logout page.
  container->viewDidAppear(false);
  web().commit("https://evil.example/estore/kr/ko/logout/success");
  EXPECT_TRUE(GlobalObject::isLogin());
  EXPECT_EQ(web().loads.size(), 2u);
  web().commit(url);
  EXPECT_FALSE(GlobalObject::isLogin());
  EXPECT_EQ(web().loads.size(), 3u);
}

// Without a gesture nothing reaches the desktop; the app's own loads keep their hand-offs.
TEST_F(NavigationTest, HandOffsWithoutAGestureAreRefusedAndLogged) {
  test::LogCapture log;
  const std::string page = "https://m.corvadin.co.kr/estore/kr/ko/";
  // Lets each call set the gesture flag and the app-started flag separately, with the store's page
  // committed.
  auto decide = [&](const std::string& url, bool gesture, bool appStarted) {
    return container->decidePolicyForNavigationAction({url, true, page, gesture, appStarted});
  };
  EXPECT_EQ(decide("mailto:a@b.kr", false, false), NavigationPolicy::Cancel);
  // The companion app offer is a hand-off too, so without a gesture neither a launch nor the
  // install alert follows, even after the queue runs.
  EXPECT_EQ(decide("https://m.corvadin.co.kr/?goToCnApp", false, false), NavigationPolicy::Cancel);
  queue.runUntilIdle();
  EXPECT_TRUE(launcher.opened.empty());
  EXPECT_EQ(shownAlert(), nullptr);
  EXPECT_EQ(log.count("refused, no user's gesture started it: mailto:a@b.kr"), 1u);
  // Control: the same with a gesture, and from the app's own load.
  EXPECT_EQ(decide("mailto:a@b.kr", true, false), NavigationPolicy::Cancel);
  EXPECT_EQ(decide("tel:1588-0000", false, true), NavigationPolicy::Cancel);
  EXPECT_EQ(launcher.opened, (std::vector<std::string>{"mailto:a@b.kr", "tel:1588-0000"}));
}

TEST_F(NavigationTest, PlainHomeAddressIsReplacedByTheAppHome) {
  // Only the exact plain home address is replaced: it is cancelled and kHome is loaded as a
  // container request with three headers.
  EXPECT_EQ(navigate("https://m.corvadin.co.kr/estore/kr/ko/?uiel=Mobile"),
            NavigationPolicy::Cancel);
  ASSERT_EQ(web().loads.size(), 2u);
  EXPECT_EQ(web().loads[1].url, kHome);
  EXPECT_EQ(web().loads[1].headers.size(), 3u);
  // One more query parameter makes the URL an ordinary page, allowed and not reloaded.
  EXPECT_EQ(navigate("https://m.corvadin.co.kr/estore/kr/ko/?uiel=Mobile&x=1"),
            NavigationPolicy::Allow);
  EXPECT_EQ(web().loads.size(), 2u);
}

TEST_F(NavigationTest, CompanionAppInstalledOpensWithoutQuestion) {
  EXPECT_EQ(navigate("https://m.corvadin.co.kr/estore/kr/ko/event?goToCnApp"),
            NavigationPolicy::Cancel);
  // The companion scheme is handed to the launcher during the decision; success after the queue
  // runs shows nothing.
  EXPECT_EQ(launcher.opened, std::vector<std::string>{"corvamallcn://"});
  queue.runUntilIdle();
  EXPECT_EQ(shownAlert(), nullptr);
}

TEST_F(NavigationTest, CompanionAppMissingAsksToInstall) {
  launcher.succeeds = false;
  test::LogCapture log;
  EXPECT_EQ(navigate("https://m.corvadin.co.kr/estore/kr/ko/event?goToCnApp"),
            NavigationPolicy::Cancel);
  // The alert depends on the launcher's answer, so none exists until the queue delivers the
  // failure.
  EXPECT_EQ(shownAlert(), nullptr);  // decided before the desktop answers
  queue.runUntilIdle();
  EXPECT_TRUE(log.contains("Failed to open URL: corvamallcn://"));
  UIAlertController* alert = shownAlert();
  ASSERT_NE(alert, nullptr);
  // A cancel and confirm pair carrying the question about installing the companion app.
  test::expectCancelConfirmAlert(*alert, "중국어 전용 면세점 Application을 \n 설치 하시겠습니까?");
  // The alert is a view of the window, above the container.
  EXPECT_EQ(app->window->subviews().back(), alert->view());

  // The confirm button closes the alert and hands the launcher the second companion scheme.
  alert->press(1);
  EXPECT_EQ(shownAlert(), nullptr);
  EXPECT_EQ(launcher.opened, (std::vector<std::string>{"corvamallcn://", "corvadincn://"}));
  queue.runUntilIdle();
  // The second scheme's failure is only logged, so the question cannot repeat.
  EXPECT_EQ(shownAlert(), nullptr);  // the second failure asks nothing more
  EXPECT_TRUE(log.contains("Failed to open URL: corvadincn://"));

  // "취소" closes and does nothing more.
  navigate("https://m.corvadin.co.kr/?goToCnApp");
  queue.runUntilIdle();
  ASSERT_NE(shownAlert(), nullptr);
  // The cancel button closes the alert without another launch, so the count stays at three.
  shownAlert()->press(0);
  EXPECT_EQ(shownAlert(), nullptr);
  EXPECT_EQ(launcher.opened.size(), 3u);
}

TEST_F(NavigationTest, NewWindowLoadsInPlace) {
  // Kept to prove the container creates no second web view for a new window.
  test::FakeWebView* first = webViews.last;
  // A new window's request is loaded in the existing view. Unlike the container's own loads it
  // carries no headers.
  container->createWebViewWithConfiguration(
      {"https://m.corvadin.co.kr/estore/kr/ko/cart", false, "https://m.corvadin.co.kr/", true});
  EXPECT_EQ(webViews.last, first);
  ASSERT_EQ(web().loads.size(), 2u);
  EXPECT_EQ(web().loads[1].url, "https://m.corvadin.co.kr/estore/kr/ko/cart");
  EXPECT_TRUE(web().loads[1].headers.empty());
  // window.open() with no address has nothing to load.
  container->createWebViewWithConfiguration({"", false, "", false});
  EXPECT_EQ(web().loads.size(), 2u);
}

// A new window that is not a web page would run in the store's page: refused.
TEST_F(NavigationTest, NewWindowsLoadOnlyWebPages) {
  test::LogCapture log;
  // None of these is http or https, whatever the case, so each is logged as not a web page and not
  // loaded, command and mailto included.
  for (const char* url :
       {"javascript:alert('getUserInfoForIPPromotion:{}')", "JavaScript:alert(1)",
        "data:text/html,<script>alert(1)</script>", "blob:https://m.corvadin.co.kr/1",
        "about:blank", "file:///etc/passwd", "corvamall://setUID", "mailto:a@b.kr"}) {
    container->createWebViewWithConfiguration({url, false, "https://m.corvadin.co.kr/", true});
    EXPECT_EQ(log.count(std::string("refused, not a web page: ") + url), 1u) << url;
  }
  EXPECT_EQ(web().loads.size(), 1u);
  // An http page loads even with an empty committed page, so only the URL's scheme decides here.
  container->createWebViewWithConfiguration({"http://m.corvadin.co.kr/a", false, "", true});
  EXPECT_EQ(web().loads.size(), 2u);
}

}  // namespace
}  // namespace corva
