// The real app against two simulators: the store on 127.0.0.1 and another site on 127.0.0.2
// (a certificate from the same authority), with the page helpers their tests share.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "simProcess.h"
#include "support/appProcess.h"
#include "support/realPointer.h"

namespace corva::test {

// Percent-encodes all but ASCII letters, digits and "-._" (a URL inside a query).
inline std::string percentEncoded(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

class TwoHostTest : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  // The app at the store's home page, both hosts' certificates accepted, journals emptied
  // (what the start sent is kept in `startJournal`).
  void SetUp() override {
    ASSERT_TRUE(sim.started()) << sim.output();
    ASSERT_TRUE(other.started()) << other.output();
    app = std::make_unique<AppProcess>(AppProcess::Config{.binary = CORVAMALL_PATH,
                                                          .dataDir = dir.path() + "/data",
                                                          .store = sim.storeUrl(),
                                                          .trustCert = sim.caFile().string(),
                                                          .extraArgs = extraArgs});
    ASSERT_TRUE(app->start()) << app->log();
    app->waitFor([](const json& s) { return s["root"] == "UITabBarController"; });
    ASSERT_TRUE(waitForPage("/estore/kr/ko"));
    startJournal = sim.journal();
    // The app accepts a simulator certificate once a main-frame load has asked for it (a real
    // site's certificate needs no such step); frames of the other host need it too.
    navigate(other.storeUrl() + "/estore/kr/ko/event?trust=1");
    ASSERT_TRUE(waitForHost(otherHostPort()));
    open(sim.storeUrl() + "/estore/kr/ko/event?trusted=1");
    ASSERT_TRUE(waitForPage("/estore/kr/ko/event?trusted=1"));
    other.clearJournal();
    sim.clearJournal();
  }
  void TearDown() override {
    if (HasFailure() && app) std::cerr << app->log().substr(0, 30000);
  }

  std::optional<json> eval(const std::string& js) {
    auto answer = app->send({{"cmd", "eval"}, {"js", js}});
    if (!answer || (*answer)["ok"] != true) return std::nullopt;
    return (*answer)["value"];
  }
  // Waits until the main frame shows a finished page whose path (and search) is `where`.
  bool waitForPage(const std::string& where,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    const bool withSearch = where.find('?') != std::string::npos;
    const std::string js = std::string("document.readyState + ' ' + location.pathname") +
                           (withSearch ? " + location.search" : "");
    while (std::chrono::steady_clock::now() < deadline) {
      auto v = eval(js);
      if (v && v->is_string() && v->get<std::string>() == "complete " + where) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  bool waitForHost(const std::string& hostPort) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      auto v =
          eval("document.readyState === 'complete' && location.host === " + json(hostPort).dump());
      if (v && *v == true) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // The requests `server` received for `path` with `queryPart` in the query.
  static std::vector<json> requestsFor(const SimProcess& server, const std::string& path,
                                       const std::string& queryPart = "") {
    std::vector<json> found;
    for (const json& r : server.journal()) {
      if (r["path"] == path && r["query"].get<std::string>().find(queryPart) != std::string::npos)
        found.push_back(r);
    }
    return found;
  }
  size_t journalCount(const SimProcess& server, const std::string& path,
                      const std::string& queryPart = "") const {
    return requestsFor(server, path, queryPart).size();
  }
  // Waits until such requests arrived; answers them.
  std::vector<json> waitForRequests(const SimProcess& server, const std::string& path,
                                    const std::string& queryPart) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::vector<json> found = requestsFor(server, path, queryPart);
    while (found.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      found = requestsFor(server, path, queryPart);
    }
    return found;
  }
  // A person's pointer on the page, once the one-time permission notice that lies over it
  // (after the splash) is closed.
  RealPointer pointer() {
    auto shown = [](const json& s) {
      return s["views"].dump().find("permissionNotiPopup") != std::string::npos;
    };
    if (shown(app->waitFor(shown, std::chrono::seconds(20)))) {
      app->send({{"cmd", "tap"}, {"title", "확인"}});
      app->waitFor([&](const json& s) { return !shown(s); });
    }
    RealPointer p([this](const std::string& js) { return eval(js); });
    EXPECT_TRUE(p.calibrate());
    return p;
  }
  // Runs `js` in the page after eval has answered (it may leave the page).
  void later(const std::string& js) { eval("setTimeout(function(){" + js + "},0);1"); }
  void open(const std::string& url) { app->send({{"cmd", "open"}, {"url", url}}); }
  // The main frame goes somewhere by the page's own doing (no app check).
  void navigate(const std::string& url) { later("location.href=" + json(url).dump() + ";"); }
  std::string otherHostPort() const { return "127.0.0.2:" + std::to_string(other.storePort()); }
  std::string storeHostPort() const { return "127.0.0.1:" + std::to_string(sim.storePort()); }

  SimProcess sim;
  SimProcess other{{"--host", "127.0.0.2"}, sim.certDir()};
  // What the app is started with; a derived fixture may add to it in its constructor.
  std::vector<std::string> extraArgs{"--record-launches"};
  TempDir dir;
  std::unique_ptr<AppProcess> app;
  json startJournal;
};

}  // namespace corva::test
