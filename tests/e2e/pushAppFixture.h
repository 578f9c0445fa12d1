// The real app with its push client against the simulator's push service, and a stand-in
// desktop notification service on the test's session bus: what the push tests share.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "simProcess.h"
#include "support/appProcess.h"

namespace corva::test {

using nlohmann::json;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// The stand-in notification service, running while the object lives. `Gtk` also plays GNOME
// Shell's own interface, which GLib then prefers: the notification's id and its action's target
// reach the service, as they reach the shell.
class FakeNotifications {
 public:
  enum Interfaces { Freedesktop, Gtk };
  explicit FakeNotifications(std::string recordFile, Interfaces interfaces = Freedesktop)
      : m_file(std::move(recordFile)) {
    m_pid = fork();
    if (m_pid == 0) {
      if (interfaces == Gtk) {
        execl(FAKE_NOTIFICATIONS_PATH, FAKE_NOTIFICATIONS_PATH, m_file.c_str(), "--gtk", nullptr);
      } else {
        execl(FAKE_NOTIFICATIONS_PATH, FAKE_NOTIFICATIONS_PATH, m_file.c_str(), nullptr);
      }
      _exit(127);
    }
  }
  ~FakeNotifications() {
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      runCommand({"/bin/true"}, 1s);
      int status = 0;
      for (int i = 0; i < 100 && waitpid(m_pid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(20ms);
      }
      kill(m_pid, SIGKILL);
      waitpid(m_pid, &status, WNOHANG);
    }
  }
  std::vector<json> lines() const {
    std::vector<json> out;
    std::istringstream in(readFile(m_file));
    for (std::string line; std::getline(in, line);) {
      auto j = json::parse(line, nullptr, false);
      if (!j.is_discarded()) out.push_back(j);
    }
    return out;
  }
  bool waitReady() {
    for (auto end = SteadyClock::now() + 10s; SteadyClock::now() < end;
         std::this_thread::sleep_for(20ms)) {
      auto l = lines();
      if (!l.empty() && l[0].value("ready", false)) return true;
    }
    return false;
  }
  std::vector<json> notifications() const {
    auto l = lines();
    if (!l.empty()) l.erase(l.begin());
    return l;
  }
  // What reached GNOME Shell's interface: notifications added, and ids withdrawn.
  std::vector<json> added() const { return select("id"); }
  std::vector<std::string> removed() const {
    std::vector<std::string> ids;
    for (const auto& line : select("removed")) ids.push_back(line["removed"]);
    return ids;
  }
  // What reached the freedesktop interface: Notify calls (the service's numeric id in "id"),
  // and the ids closed by CloseNotification.
  std::vector<json> notified() const {
    std::vector<json> out;
    for (auto& line : notifications()) {
      if (line.contains("summary")) out.push_back(line);
    }
    return out;
  }
  std::vector<unsigned> closed() const {
    std::vector<unsigned> ids;
    for (auto& line : notifications()) {
      if (line.contains("closed")) ids.push_back(line["closed"]);
    }
    return ids;
  }
  // Waits until `count` notifications were added on GNOME Shell's interface.
  std::vector<json> waitForAdded(size_t count) const {
    std::vector<json> sent;
    for (auto end = SteadyClock::now() + 10s; SteadyClock::now() < end && sent.size() < count;
         std::this_thread::sleep_for(100ms)) {
      sent = added();
    }
    return sent;
  }
  void click() const { kill(m_pid, SIGUSR1); }

 private:
  std::vector<json> select(const char* key) const {
    std::vector<json> out;
    for (auto& line : notifications()) {
      if (line.value("interface", "") == "gtk" && line.contains(key)) out.push_back(line);
    }
    return out;
  }
  std::string m_file;
  pid_t m_pid = -1;
};

class PushAppTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(sim.started()) << sim.output(); }
  void TearDown() override {
    if (HasFailure() && app) std::cerr << app->log().substr(0, 30000);
  }
  std::string dataDir() const { return dir.path() + "/data"; }
  std::string pushService() const { return sim.storeUrl() + "/pms/"; }
  void startApp(std::vector<std::string> extra = {}) {
    ASSERT_TRUE(launchApp(std::move(extra))) << app->log();
  }
  // Starts the app; false when it ended (or never answered) before its automation channel did.
  bool launchApp(std::vector<std::string> extra = {}) {
    extra.insert(extra.begin(), {"--record-launches", "--push-service", pushService()});
    app = std::make_unique<AppProcess>(AppProcess::Config{.binary = CORVAMALL_PATH,
                                                          .dataDir = dataDir(),
                                                          .store = sim.storeUrl(),
                                                          .trustCert = sim.caFile().string(),
                                                          .extraArgs = extra});
    return app->start();
  }
  json waitForToken() {
    return app->waitFor(
        [](const json& s) { return s["settings"].value("UD_PUSH_ID", "").size() == 64; }, 30s);
  }
  json waitForContainer() {
    return app->waitFor([](const json& s) { return s["root"] == "UITabBarController"; }, 30s);
  }
  // A first run that certifies the device, receives one push (shown) and quits; the push
  // service's answer to the send.
  json firstRunReceiving(const std::string& title, const std::string& text,
                         const std::string& link) {
    startApp();
    app->waitFor([](const json& s) { return s["push"]["ready"] == true; });
    waitForContainer();
    dismissNotice();
    json answer = control(
        "POST", "/__sim/push",
        {{"device", device()["deviceId"]}, {"title", title}, {"text", text}, {"link", link}});
    app->waitFor([](const json& s) { return !s["alerts"].empty(); }, 10s);
    app->send({{"cmd", "quit"}});
    EXPECT_EQ(app->wait(), 0);
    return answer;
  }
  // The running app, its window not in front, receives a push: only a desktop notification
  // goes out. Answers what GNOME Shell's interface received (`notifications` plays it).
  json pushToTheDesktop(const FakeNotifications& notifications, const std::string& title,
                        const std::string& text, const std::string& link) {
    const size_t before = notifications.added().size();
    app->send({{"cmd", "lifecycle"}, {"event", "resign"}});
    control("POST", "/__sim/push",
            {{"device", device()["deviceId"]}, {"title", title}, {"text", text}, {"link", link}});
    auto sent = notifications.waitForAdded(before + 1);
    if (sent.size() != before + 1) {
      ADD_FAILURE() << "no desktop notification: " << app->log();
      return {};
    }
    return sent.back();
  }
  // The app up with its container shown, the notice closed, the push client ready and the
  // stream open: ready to receive a push.
  void startReceiving() {
    startApp();
    waitForContainer();
    dismissNotice();
    app->waitFor([](const json& s) { return s["push"]["ready"] == true; });
    ASSERT_TRUE(waitForStream());
  }
  // The one-time permission notice comes over the container after the splash; it has its own
  // "확인", so it goes first.
  void dismissNotice() {
    auto shown = [](const json& s) {
      return s["views"].dump().find("permissionNotiPopup") != std::string::npos;
    };
    ASSERT_TRUE(shown(app->waitFor(shown, 20s)));
    ASSERT_TRUE(tap("확인"));
    // Gone from the screen too: until the window has drawn without it, it keeps the keyboard.
    app->waitFor([&](const json& s) { return !shown(s) && s["dialogHoldsKeyboard"] == false; });
  }
  json control(const std::string& method, const std::string& path, const json& body = {}) {
    httplib::Client client(sim.beaconBase());
    auto result = method == "GET" ? client.Get(path.c_str())
                                  : client.Post(path.c_str(), body.dump(), "application/json");
    if (!result) {
      ADD_FAILURE() << "control " << path << " failed";
      return {};
    }
    return json::parse(result->body, nullptr, false);
  }
  json device() {
    json state = control("GET", "/__sim/push");
    return state["devices"].empty() ? json() : state["devices"][0];
  }
  // Waits until the service's single device satisfies `predicate`.
  json waitForDevice(const std::function<bool(const json&)>& predicate) {
    json d;
    for (auto end = SteadyClock::now() + 20s; SteadyClock::now() < end;
         std::this_thread::sleep_for(100ms)) {
      d = device();
      if (d.is_object() && predicate(d)) break;
    }
    return d;
  }
  std::optional<json> eval(const std::string& js) {
    auto answer = app->send({{"cmd", "eval"}, {"js", js}});
    if (!answer || (*answer)["ok"] != true) return std::nullopt;
    return (*answer)["value"];
  }
  bool tap(const std::string& title) {
    return app->send({{"cmd", "tap"}, {"title", title}}).value_or(json())["ok"] == true;
  }
  std::vector<json> journalFor(const std::string& path) {
    std::vector<json> out;
    for (auto& r : sim.journal()) {
      if (r["path"] == path) out.push_back(r);
    }
    return out;
  }
  bool waitForStream() {
    for (auto end = SteadyClock::now() + 20s; SteadyClock::now() < end;
         std::this_thread::sleep_for(100ms)) {
      if (control("GET", "/__sim/push")["streams"] == 1) return true;
    }
    return false;
  }

  // The bus name GApplication takes for this data folder (g_str_hash of its path).
  std::string applicationId() const {
    std::uint32_t hash = 5381;
    for (signed char c : dataDir()) hash = (hash << 5) + hash + static_cast<std::uint32_t>(c);
    char id[64];
    std::snprintf(id, sizeof id, "com.corvatrade.corvamall.d%08x", hash);
    return id;
  }
  std::string objectPath() const {
    std::string path = applicationId();
    std::replace(path.begin(), path.end(), '.', '/');
    path.insert(path.begin(), '/');
    return path;
  }
  // Calls the app's "open-push" action from outside, as anyone on the session bus can, with a
  // string target; `method` is GApplication's action interface or the freedesktop one that
  // desktops use. The exit status of gdbus (0: the app took the call).
  int callOpenPush(const std::string& target,
                   const std::string& method = "org.gtk.Actions.Activate") {
    std::string quoted;
    for (char c : target) {
      if (c == '\'' || c == '\\') quoted += '\\';
      quoted += c;
    }
    return runCommand(
        {"/usr/bin/gdbus", "call", "--session", "--dest", applicationId(), "--object-path",
         objectPath(), "--method", method, "open-push", "[<'" + quoted + "'>]", "{}"},
        5s);
  }
  // The file where the push of a notification waits for its click.
  std::string pendingFile(const std::string& id) const {
    return dataDir() + "/Library/PushNotifications/" + id + ".json";
  }

  SimProcess sim;
  TempDir dir;
  std::unique_ptr<AppProcess> app;
};

}  // namespace corva::test
