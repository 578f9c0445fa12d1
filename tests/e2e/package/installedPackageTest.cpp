// The .deb: lintian, Debian's own checker, reports no error or warning on it; unpacked into a
// scratch root, its binary starts from the package's own files (resources, web-process extension)
// and reaches the store's home page on the simulator. With CORVAMALL_INSTALLED_PREFIX set
// (scripts/debian-root --install-test, in a clean root where apt-get installed the package), the
// same checks run on the installed files instead.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "simProcess.h"
#include "support/appProcess.h"

namespace corva {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::AppProcess;
using namespace std::chrono_literals;

// Every file mapped by a process of the app's tree (the UI process, and the web processes that
// WebKit starts inside bwrap wrappers), read from /proc/PID/maps.
std::string mappedFiles(pid_t root) {
  std::map<std::string, std::string> parentOf;
  for (auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The command name may hold spaces: the parent pid is the second field after its ')'.
    std::string stat = test::readFile((entry.path() / "stat").string());
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    parentOf[name] = ppid;
  }
  std::string out;
  for (auto& [pid, _] : parentOf) {
    for (std::string p = pid; !p.empty() && p != "0" && p != "1"; p = parentOf[p]) {
      if (p == std::to_string(root)) {
        out += test::readFile("/proc/" + pid + "/maps");
        break;
      }
    }
  }
  return out;
}

TEST(InstalledPackage, StartsFromItsOwnFilesAndReachesTheStoreHome) {
  test::TempDir root;
  std::string usr;
  if (const char* installed = std::getenv("CORVAMALL_INSTALLED_PREFIX")) {
    usr = installed;
  } else {
    ASSERT_TRUE(fs::exists(CORVAMALL_DEB)) << CORVAMALL_DEB;
    ASSERT_EQ(test::runCommand({"/usr/bin/dpkg", "-x", CORVAMALL_DEB, root.path()},
                               std::chrono::seconds(60)),
              0);
    usr = root.path() + "/usr";
  }
  for (const char* file : {"/bin/corvamall", "/share/corvamall/Info.plist",
                           "/lib/corvamall/web-extensions/corvamall-frame-guard.so",
                           "/share/applications/com.corvatrade.corvamall.desktop",
                           "/share/metainfo/com.corvatrade.corvamall.metainfo.xml",
                           "/share/icons/hicolor/scalable/apps/com.corvatrade.corvamall.svg",
                           "/share/icons/hicolor/256x256/apps/com.corvatrade.corvamall.png"}) {
    EXPECT_TRUE(fs::exists(usr + file)) << file;
  }

  test::SimProcess sim;
  ASSERT_TRUE(sim.started()) << sim.output();
  test::TempDir data;
  AppProcess app({.binary = usr + "/bin/corvamall",
                  .dataDir = data.path() + "/data",
                  .store = sim.storeUrl(),
                  .trustCert = sim.caFile().string(),
                  .extraArgs = {"--record-launches"}});
  ASSERT_TRUE(app.start()) << app.log();
  EXPECT_TRUE(app.waitForHomePage()) << app.log();
  bool homeRequested = false;
  for (auto& r : sim.journal()) homeRequested |= r["path"] == "/estore/kr/ko";
  EXPECT_TRUE(homeRequested);

  EXPECT_NE(app.log().find("resources in " + usr + "/share/corvamall"), std::string::npos)
      << app.log();
  // The web processes loaded the package's extension, not the build tree's.
  std::string maps = mappedFiles(app.pid());
  EXPECT_NE(maps.find(usr + "/lib/corvamall/web-extensions/corvamall-frame-guard.so"),
            std::string::npos);
  EXPECT_EQ(maps.find(CORVAMALL_BUILD_EXTENSIONS), std::string::npos);
  EXPECT_EQ(app.send({{"cmd", "quit"}}).value_or(json())["ok"], true);
  EXPECT_EQ(app.wait(), 0) << app.log();
}

// Lintian's errors and warnings on a package ("E: ..." and "W: ..." lines), and all it said.
struct LintianReport {
  std::vector<std::string> problems;
  std::string output;
};
LintianReport lintian(const std::string& deb) {
  LintianReport report;
  const std::string command =
      std::string(LINTIAN_PATH) + " --tag-display-limit 0 '" + deb + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return report;
  char buffer[4096];
  while (fgets(buffer, sizeof buffer, pipe)) report.output += buffer;
  pclose(pipe);
  std::istringstream lines(report.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("E: ", 0) == 0 || line.rfind("W: ", 0) == 0) report.problems.push_back(line);
  }
  return report;
}

TEST(InstalledPackage, LintianFindsNoErrorOrWarning) {
  ASSERT_TRUE(fs::exists(CORVAMALL_DEB)) << CORVAMALL_DEB;
  LintianReport report = lintian(CORVAMALL_DEB);
  EXPECT_TRUE(report.problems.empty()) << report.output;

  // Control: the same package without its copyright file, rebuilt, is reported.
  test::TempDir scratch;
  const std::string tree = scratch.path() + "/tree", broken = scratch.path() + "/broken.deb";
  ASSERT_EQ(test::runCommand({"/usr/bin/dpkg-deb", "-R", CORVAMALL_DEB, tree}, 60s), 0);
  ASSERT_TRUE(fs::remove(tree + "/usr/share/doc/corvamall/copyright"));
  // md5sums names what the package holds; the removed file goes from it too.
  {
    std::istringstream sums(test::readFile(tree + "/DEBIAN/md5sums"));
    std::ofstream kept(tree + "/DEBIAN/md5sums");
    for (std::string line; std::getline(sums, line);) {
      if (line.find("usr/share/doc/corvamall/copyright") == std::string::npos) kept << line << "\n";
    }
  }
  ASSERT_EQ(test::runCommand({"/usr/bin/dpkg-deb", "--root-owner-group", "-b", tree, broken}, 60s),
            0);
  LintianReport control = lintian(broken);
  EXPECT_NE(control.output.find("E: corvamall: no-copyright-file"), std::string::npos)
      << control.output;
}

}  // namespace
}  // namespace corva
