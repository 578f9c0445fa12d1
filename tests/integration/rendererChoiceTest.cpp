#include "desktop/rendererChoice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/appProcess.h"

namespace corva {
namespace {

TEST(RendererChoiceTest, CairoOnlyWithoutAGpuAndWithoutThePersonsOwnChoice) {
  struct Case {
    const char* chosen;
    bool gpu;
    std::optional<std::string> expected;
  } cases[] = {
      {nullptr, false, "cairo"},  // no GPU: GL would run on the CPU
      {"", false, "cairo"},       // set but empty counts as unset
      {nullptr, true, std::nullopt},
      {"gl", false, std::nullopt},  // the person's choice stands
      {"vulkan", true, std::nullopt},
      {"cairo", true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(preferredRenderer(c.chosen, c.gpu), c.expected)
        << (c.chosen ? c.chosen : "(unset)") << " gpu=" << c.gpu;
  }
}

TEST(RendererChoiceTest, OnlyARenderNodeCountsAsAGpu) {
  test::TempDir dir;
  const std::string dri = dir.path() + "/dri";
  EXPECT_FALSE(hasGpuRenderNode(dri)) << "no folder";
  std::filesystem::create_directories(dri + "/by-path");
  std::ofstream(dri + "/card0").put('\n');  // a display controller alone renders nothing
  EXPECT_FALSE(hasGpuRenderNode(dri));
  std::ofstream(dri + "/renderD128").put('\n');
  EXPECT_TRUE(hasGpuRenderNode(dri));
}

}  // namespace
}  // namespace corva
