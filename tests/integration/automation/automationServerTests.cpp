// The automation channel's socket on a real file system: it never removes what is not a
// socket, replaces an earlier run's socket, is private to the user whatever the umask, and
// starts without touching the umask (which every thread of the process shares).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>

#include "app/appDelegate.h"
#include "app/automation.h"
#include "desktop/automationServer.h"
#include "support/appProcess.h"
#include "support/fakes.h"
#include "support/spinMainContext.h"

namespace {
std::atomic<int> g_umaskCalls{0};
}  // namespace

// Every umask() of the app's code linked into this executable comes here (the executable's own
// definition comes before the C library's), so a change that is undone at once still counts.
extern "C" mode_t umask(mode_t mask) noexcept {
  ++g_umaskCalls;
  return static_cast<mode_t>(syscall(SYS_umask, mask));
}

namespace corva {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The process's umask as the kernel reports it, read without changing it.
std::optional<mode_t> currentUmask() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
  }
  return std::nullopt;
}

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Leaves a socket file at `path` that nobody listens on, as a run that was killed does.
bool makeStaleSocket(const fs::path& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  bool bound = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return bound;
}

class AutomationServerTest : public test::AppTest {
 protected:
  AutomationServerTest() : app(services), automation(app, services, {}) {}

  // One request through the socket at `path`; the answer, or absent.
  std::optional<json> ask(const fs::path& path, const json& request) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return std::nullopt;
    }
    std::string line = request.dump() + "\n";
    std::string answer;
    bool sent =
        send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size());
    // The server answers on this thread's main context.
    bool answered = sent && test::spinUntil(
                                [&] {
                                  char buf[4096];
                                  ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
                                  if (n > 0) answer.append(buf, static_cast<size_t>(n));
                                  return answer.find('\n') != std::string::npos || n == 0;
                                },
                                std::chrono::seconds(10));
    close(fd);
    if (!answered || answer.find('\n') == std::string::npos) return std::nullopt;
    return json::parse(answer.substr(0, answer.find('\n')), nullptr, false);
  }
  bool answersState(const fs::path& path) {
    auto answer = ask(path, {{"cmd", "state"}});
    return answer && (*answer)["ok"] == true;
  }
  // Folders the server made next to its socket and left behind.
  size_t leftovers() const {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(dir.path())) {
      if (e.path().filename().string().rfind(".corvamall-", 0) == 0) ++n;
    }
    return n;
  }

  test::TempDir dir;
  AppDelegate app;
  Automation automation;
};

TEST_F(AutomationServerTest, WhatIsNotASocketIsLeftAloneAndTheStartIsRefused) {
  const fs::path outside = dir.path() + "/precious.txt";
  std::ofstream(outside) << "someone's notes\n";
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::function<bool(const fs::path&)> intact;
  } cases[] = {
      {"a regular file", [](const fs::path& p) { std::ofstream(p) << "keep me\n"; },
       [](const fs::path& p) { return fs::is_regular_file(p) && contentOf(p) == "keep me\n"; }},
      {"an empty file", [](const fs::path& p) { std::ofstream{p}; },
       [](const fs::path& p) { return fs::is_regular_file(p) && fs::file_size(p) == 0; }},
      {"a folder with a file in it",
       [](const fs::path& p) {
         fs::create_directory(p);
         std::ofstream(p / "inside") << "x";
       },
       [](const fs::path& p) { return fs::is_directory(p) && contentOf(p / "inside") == "x"; }},
      {"a link to someone's file", [&](const fs::path& p) { fs::create_symlink(outside, p); },
       [&](const fs::path& p) {
         return fs::is_symlink(p) && fs::read_symlink(p) == outside &&
                contentOf(outside) == "someone's notes\n";
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir.path() + "/channel" + std::to_string(n++);
    c.make(path);
    test::LogCapture log;
    {
      AutomationServer server(automation);
      EXPECT_FALSE(server.start(path));
    }
    EXPECT_TRUE(c.intact(path));
    EXPECT_TRUE(log.contains("AutomationServer::start - " + path.string() +
                             ": exists and is not a socket, left as it is; no automation channel"))
        << (log.lines.empty() ? "" : log.lines.back());
    EXPECT_EQ(leftovers(), 0u);
  }
  // Control: the same path once it is free works, so the refusals were about what was there.
  const fs::path free = dir.path() + "/channel0";
  fs::remove(free);
  AutomationServer server(automation);
  ASSERT_TRUE(server.start(free));
  EXPECT_TRUE(answersState(free));
}

TEST_F(AutomationServerTest, AnEarlierRunsSocketIsReplaced) {
  const fs::path path = dir.path() + "/channel";
  ASSERT_TRUE(makeStaleSocket(path));
  struct stat stale {};
  ASSERT_EQ(lstat(path.c_str(), &stale), 0);
  ASSERT_TRUE(S_ISSOCK(stale.st_mode));
  EXPECT_FALSE(answersState(path)) << "nobody listens on the stale one";

  AutomationServer server(automation);
  ASSERT_TRUE(server.start(path));
  struct stat placed {};
  ASSERT_EQ(lstat(path.c_str(), &placed), 0);
  EXPECT_TRUE(S_ISSOCK(placed.st_mode));
  EXPECT_TRUE(answersState(path));
  EXPECT_EQ(leftovers(), 0u);
}

TEST_F(AutomationServerTest, TheSocketIsPrivateWhateverTheUmaskWhichStaysAsItWas) {
  const std::optional<mode_t> before = currentUmask();
  ASSERT_TRUE(before);
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    syscall(SYS_umask, mask);
    const fs::path path = dir.path() + "/channel" + std::to_string(mask);
    const int calls = g_umaskCalls;
    AutomationServer server(automation);
    ASSERT_TRUE(server.start(path));
    EXPECT_EQ(g_umaskCalls, calls) << "the umask was changed, for every thread, while starting";
    EXPECT_EQ(currentUmask(), mask);
    struct stat placed {};
    ASSERT_EQ(lstat(path.c_str(), &placed), 0);
    EXPECT_EQ(placed.st_mode & 07777, 0600u);
    EXPECT_EQ(placed.st_uid, geteuid());
    EXPECT_TRUE(answersState(path));
    EXPECT_EQ(leftovers(), 0u);
  }
  syscall(SYS_umask, *before);
}

TEST_F(AutomationServerTest, TeardownRemovesItsOwnSocketOnly) {
  const fs::path path = dir.path() + "/channel";
  {
    AutomationServer server(automation);
    ASSERT_TRUE(server.start(path));
    ASSERT_TRUE(fs::is_socket(path));
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "its own socket goes with it";
  {
    AutomationServer server(automation);
    ASSERT_TRUE(server.start(path));
    // Someone else's file takes the name meanwhile.
    fs::remove(path);
    std::ofstream(path) << "another's\n";
  }
  EXPECT_EQ(contentOf(path), "another's\n");
}

}  // namespace
}  // namespace corva
