// A URL handed to the desktop starts its handler with the window's launch context: the handler
// gets a startup id (X11) or an activation token (Wayland), which the desktop needs to bring it
// to the front. The handlers are recording scripts registered in a scratch XDG tree; the clicks
// are a person's (XTEST under Xvfb).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "support/realPointer.h"
#include "twoHostFixture.h"

namespace corva {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Sets environment variables for the object's lifetime (the app inherits them at its start).
class ScopedEnv {
 public:
  void set(const std::string& name, const char* value) {
    const char* old = std::getenv(name.c_str());
    m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  ~ScopedEnv() {
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

struct Handler {
  const char* desktopId;  // without ".desktop"
  const char* scheme;
};
constexpr Handler kHandlers[] = {{"recording-mail", "mailto"}, {"recording-browser", "https"}};

// Builds the scratch XDG tree before the fixture starts the app.
class DesktopTree {
 public:
  explicit DesktopTree(const std::string& root) : m_root(root) {
    namespace fs = std::filesystem;
    fs::create_directories(root + "/share/applications");
    fs::create_directories(root + "/config");
    fs::create_directories(root + "/home");
    const std::string script = root + "/record.sh";
    // Environment first, arguments last: the arguments file says the record is complete.
    std::ofstream(script) << "#!/bin/sh\n"
                             "out=\"$1\"; shift\n"
                             "env > \"$out.env\"\n"
                             "printf '%s\\n' \"$@\" > \"$out.args.part\"\n"
                             "mv \"$out.args.part\" \"$out.args\"\n";
    std::ofstream mimeapps(root + "/config/mimeapps.list");
    mimeapps << "[Default Applications]\n";
    for (const Handler& h : kHandlers) {
      // StartupNotify=true as browsers and mail clients declare it: only then does GIO ask the
      // launch context for an id.
      std::ofstream(root + "/share/applications/" + h.desktopId + ".desktop")
          << "[Desktop Entry]\nType=Application\nName=" << h.desktopId << "\nExec=/bin/sh "
          << script << " " << recordOf(h) << " %u\n"
          << "MimeType=x-scheme-handler/" << h.scheme << ";\nStartupNotify=true\n";
      mimeapps << "x-scheme-handler/" << h.scheme << "=" << h.desktopId << ".desktop\n";
    }
    m_env.set("XDG_DATA_DIRS", (root + "/share:/usr/local/share:/usr/share").c_str());
    m_env.set("XDG_DATA_HOME", (root + "/home").c_str());
    m_env.set("XDG_CONFIG_HOME", (root + "/config").c_str());
    // Whatever started the tests must not lend the app an id of its own.
    m_env.set("DESKTOP_STARTUP_ID", nullptr);
    m_env.set("XDG_ACTIVATION_TOKEN", nullptr);
    // The app picks its renderer itself (cairo without a GPU).
    m_env.set("GSK_RENDERER", nullptr);
  }
  ScopedEnv& env() { return m_env; }
  std::string recordOf(const Handler& h) const { return m_root + "/" + h.desktopId; }

 private:
  std::string m_root;
  ScopedEnv m_env;
};

class DesktopHandOffTest : public test::TwoHostTest {
 protected:
  DesktopHandOffTest() : tree(dir.path() + "/desktop") {
    extraArgs.clear();  // launches for real
  }
  // What the handler recorded: its arguments, and its environment; empty when it never ran.
  struct Record {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  Record waitForRecord(const Handler& h) {
    const std::string base = tree.recordOf(h);
    for (auto end = std::chrono::steady_clock::now() + 20s;
         std::chrono::steady_clock::now() < end && !std::filesystem::exists(base + ".args");
         std::this_thread::sleep_for(100ms)) {
    }
    Record r;
    std::istringstream args(test::readFile(base + ".args"));
    for (std::string line; std::getline(args, line);) r.args.push_back(line);
    std::istringstream env(test::readFile(base + ".env"));
    for (std::string line; std::getline(env, line);) {
      if (auto eq = line.find('='); eq != std::string::npos) {
        r.env[line.substr(0, eq)] = line.substr(eq + 1);
      }
    }
    return r;
  }

  DesktopTree tree;
};

TEST_F(DesktopHandOffTest, TheHandlerStartsWithTheWindowsLaunchContext) {
  open(sim.storeUrl() + "/estore/kr/ko/apptest");
  ASSERT_TRUE(waitForPage("/estore/kr/ko/apptest"));
  test::RealPointer person = pointer();
  struct Case {
    const char* link;
    const Handler& handler;
    std::string url;
  };
  const Case cases[] = {
      {"#link-mailto", kHandlers[0], "mailto:cs@corvadin.co.kr"},
      {"#link-outbrws", kHandlers[1], sim.storeUrl() + "/estore/kr/ko/event?outbrws=Y"},
  };
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    ASSERT_TRUE(person.clickElement(c.link));
    Record r = waitForRecord(c.handler);
    // Control: the desktop's handler really ran, for this URL.
    ASSERT_EQ(r.args, std::vector<std::string>{c.url}) << app->log();
    EXPECT_EQ(std::filesystem::path(r.env["GIO_LAUNCHED_DESKTOP_FILE"]).filename(),
              std::string(c.handler.desktopId) + ".desktop");
    const std::string id = !r.env["DESKTOP_STARTUP_ID"].empty() ? r.env["DESKTOP_STARTUP_ID"]
                                                                : r.env["XDG_ACTIVATION_TOKEN"];
    ASSERT_FALSE(id.empty()) << "no startup id or activation token reached the handler";
    if (std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
      // The X11 startup id names the process that asked and the time of its user's event.
      EXPECT_NE(id.find("-" + std::to_string(app->pid()) + "-"), std::string::npos) << id;
      EXPECT_NE(id.find("_TIME"), std::string::npos) << id;
    }
    // The renderer the app chose for itself is not handed on to the desktop's programs.
    EXPECT_EQ(r.env.count("GSK_RENDERER"), 0u) << r.env["GSK_RENDERER"];
    ids.push_back(id);
  }
  EXPECT_NE(ids[0], ids[1]) << "each hand-off has its own";
  json s = app->waitFor(
      [](const json& s) { return s["opened"].size() == 2 && !s["opened"][1]["result"].is_null(); });
  ASSERT_EQ(s["opened"].size(), 2u);
  for (const json& o : s["opened"]) EXPECT_EQ(o["result"], true) << o.dump();
}

// Control: a renderer the person chose is their environment, and passes on like the rest of it.
class PersonsRendererHandOffTest : public DesktopHandOffTest {
 protected:
  PersonsRendererHandOffTest() { tree.env().set("GSK_RENDERER", "gl"); }
};

TEST_F(PersonsRendererHandOffTest, ThePersonsOwnRendererChoiceReachesTheHandler) {
  open(sim.storeUrl() + "/estore/kr/ko/apptest");
  ASSERT_TRUE(waitForPage("/estore/kr/ko/apptest"));
  test::RealPointer person = pointer();
  ASSERT_TRUE(person.clickElement("#link-mailto"));
  Record r = waitForRecord(kHandlers[0]);
  ASSERT_EQ(r.args, std::vector<std::string>{"mailto:cs@corvadin.co.kr"}) << app->log();
  EXPECT_EQ(r.env["GSK_RENDERER"], "gl");
  EXPECT_EQ(app->log().find("windows are drawn with"), std::string::npos) << "the app chose none";
}

}  // namespace
}  // namespace corva
