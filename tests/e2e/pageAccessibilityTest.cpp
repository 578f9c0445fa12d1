// The store's page as a screen reader reads it: from the app's window on the accessibility
// bus, through the web view into the page that the web process shows.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "simProcess.h"
#include "support/appProcess.h"

namespace corva {
namespace {

using nlohmann::json;
using test::AppProcess;

constexpr const char* kLoginLink =
    "로그인 /estore/kr/ko/login?nextUrl=/estore/kr/ko/sso&dgType=OSD";

struct Accessible {
  int depth = 0;
  std::string role, name;
};

void flatten(const json& node, int depth, std::vector<Accessible>& out) {
  if (!node.is_object()) return;
  out.push_back({depth, node.value("role", ""), node.value("name", "")});
  for (const auto& child : node["children"]) flatten(child, depth + 1, out);
}

// One reading of the app's tree; absent when the reader found no application with that pid.
std::optional<std::vector<Accessible>> readTree(pid_t pid, const std::string& scratch) {
  const std::string out = scratch + "/tree.json";
  int status = test::runCommand({"/bin/sh", "-c",
                                 std::string("exec /usr/bin/python3 '") + A11Y_PROBE_PATH +
                                     "' tree " + std::to_string(pid) + " > '" + out + "'"},
                                std::chrono::seconds(60));
  if (status != 0) return std::nullopt;
  json root = json::parse(test::readFile(out), nullptr, false);
  if (root.is_discarded()) return std::nullopt;
  std::vector<Accessible> tree;
  flatten(root, 0, tree);
  return tree;
}

bool has(const std::vector<Accessible>& tree, const std::string& role, const std::string& name) {
  for (auto& a : tree)
    if (a.role == role && a.name == name) return true;
  return false;
}

std::string describe(const std::vector<Accessible>& tree) {
  std::string out;
  for (auto& a : tree) out += std::string(2 * a.depth, ' ') + a.role + " \"" + a.name + "\"\n";
  return out;
}

TEST(PageAccessibility, AScreenReaderReadsTheHomePageHeadingAndLinksFromTheWindow) {
#if !CORVAMALL_GTK_PLUGS_WEB_PAGE
  GTEST_SKIP() << "this GTK (" CORVAMALL_GTK_VERSION
                  ") cannot plug the web page's accessible tree into the window's: that needs "
                  "GTK 4.14 (its AT-SPI socket); the page is not readable on this release";
#endif
  test::SimProcess sim;
  ASSERT_TRUE(sim.started()) << sim.output();
  test::TempDir dir;
  AppProcess app({.binary = CORVAMALL_PATH,
                  .dataDir = dir.path() + "/data",
                  .store = sim.storeUrl(),
                  .trustCert = sim.caFile().string()});
  ASSERT_TRUE(app.start()) << app.log();
  ASSERT_TRUE(app.waitForHomePage()) << app.log();

  // The page's tree reaches the bus a moment after the load: read until it is there.
  std::vector<Accessible> tree;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  do {
    auto reading = readTree(app.pid(), dir.path());
    ASSERT_TRUE(reading) << "no application with pid " << app.pid() << " on the bus";
    tree = std::move(*reading);
    if (has(tree, "heading", "코르바 면세점") && has(tree, "link", kLoginLink)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  } while (std::chrono::steady_clock::now() < deadline);

  // The control: the app's own window is read, so what is missing below is missing from
  // what a screen reader gets.
  EXPECT_TRUE(has(tree, "frame", "코르바몰")) << describe(tree);
  EXPECT_TRUE(has(tree, "document web", "코르바 면세점 | 코르바 면세점")) << describe(tree);
  EXPECT_TRUE(has(tree, "heading", "코르바 면세점")) << describe(tree);
  EXPECT_TRUE(has(tree, "heading", "바로가기")) << describe(tree);
  // A link's name is its text: the site shows each shortcut's address beside its title.
  EXPECT_TRUE(has(tree, "link", kLoginLink)) << describe(tree);
  EXPECT_EQ(app.send({{"cmd", "quit"}}).value_or(json())["ok"], true);
  EXPECT_EQ(app.wait(), 0) << app.log();
}

}  // namespace
}  // namespace corva
