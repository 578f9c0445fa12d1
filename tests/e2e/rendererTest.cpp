// Without a GPU the app asks GTK for its cairo renderer (GL would run on the CPU and repaint
// whole frames); the store's page still reaches the screen. A renderer the person chose stands.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "simProcess.h"
#include "support/appProcess.h"

namespace corva {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using test::AppProcess;

bool machineHasRenderNode() {
  std::error_code error;
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

// The colour at the middle of a screenshot, as 0xRRGGBB; absent when it cannot be read.
std::optional<uint32_t> middlePixel(const std::string& png) {
  GdkPixbuf* image = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
  if (!image) return std::nullopt;
  const int x = gdk_pixbuf_get_width(image) / 2, y = gdk_pixbuf_get_height(image) / 2;
  const guchar* p = gdk_pixbuf_read_pixels(image) + y * gdk_pixbuf_get_rowstride(image) +
                    x * gdk_pixbuf_get_n_channels(image);
  const uint32_t rgb = (p[0] << 16) | (p[1] << 8) | p[2];
  g_object_unref(image);
  return rgb;
}

struct RendererCase {
  const char* name;
  const char* environment;  // GSK_RENDERER as the person set it ("" for unset)
  bool cairo;               // whether the app should draw with cairo
};

void PrintTo(const RendererCase& c, std::ostream* out) { *out << c.name; }

class RendererTest : public ::testing::TestWithParam<RendererCase> {};

TEST_P(RendererTest, ChosenRendererDrawsThePage) {
  const RendererCase& c = GetParam();
  test::SimProcess sim;
  ASSERT_TRUE(sim.started()) << sim.output();
  test::TempDir dir;
  AppProcess app({.binary = CORVAMALL_PATH,
                  .dataDir = dir.path() + "/data",
                  .store = sim.storeUrl(),
                  .trustCert = sim.caFile().string(),
                  .env = {std::string("GSK_RENDERER=") + c.environment}});
  ASSERT_TRUE(app.start()) << app.log();
  ASSERT_TRUE(app.waitForHomePage()) << app.log();

  const json state = app.state();
  if (c.cairo) {
    EXPECT_EQ(state["renderer"], "GskCairoRenderer") << app.log();
    EXPECT_NE(app.log().find("windows are drawn with cairo"), std::string::npos);
  } else {
    EXPECT_TRUE(state["renderer"].is_string() && state["renderer"] != "" &&
                state["renderer"] != "GskCairoRenderer")
        << state["renderer"];
    EXPECT_EQ(app.log().find("windows are drawn with"), std::string::npos);
  }

  // The one-time notice and the splash cover go first; then the page covers itself in one
  // colour, which the window must show.
  auto notice = [](const json& s) {
    return s["views"].dump().find("permissionNotiPopup") != std::string::npos;
  };
  ASSERT_TRUE(notice(app.waitFor(notice, 20s))) << app.log();
  ASSERT_EQ(app.send({{"cmd", "tap"}, {"title", "확인"}}).value_or(json())["ok"], true);
  app.waitFor([&](const json& s) {
    return !notice(s) && s["views"].dump().find("UIImageView") == std::string::npos;
  });
  app.send({{"cmd", "eval"},
            {"js",
             "var d = document.createElement('div');"
             "d.style.cssText = 'position:fixed;inset:0;background:rgb(0,160,80);z-index:99999';"
             "document.body.appendChild(d); true"}});
  const std::string png = dir.path() + "/page.png";
  std::optional<uint32_t> pixel;
  for (auto until = std::chrono::steady_clock::now() + 15s;
       std::chrono::steady_clock::now() < until && pixel != 0x00a050u;
       std::this_thread::sleep_for(100ms)) {
    if (app.send({{"cmd", "screenshot"}, {"path", png}}).value_or(json())["ok"] == true) {
      pixel = middlePixel(png);
    }
  }
  ASSERT_TRUE(pixel.has_value()) << "no screenshot";
  EXPECT_EQ(*pixel, 0x00a050u) << "the page's colour did not reach the window";
  EXPECT_EQ(app.send({{"cmd", "quit"}}).value_or(json())["ok"], true);
  EXPECT_EQ(app.wait(), 0) << app.log();
}

INSTANTIATE_TEST_SUITE_P(
    Renderers, RendererTest,
    ::testing::Values(RendererCase{"Default", "", !machineHasRenderNode()},
                      // The person's choice stands, GPU or not.
                      RendererCase{"PersonChoseGl", "gl", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corva
