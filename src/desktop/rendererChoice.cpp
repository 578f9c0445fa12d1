/*
 * Decides whether to force GTK's cairo renderer. chooseRenderer passes GSK_RENDERER and a scan for
 * render nodes to preferredRenderer. When a name comes back, it writes that name into the
 * environment and records the fact in g_setByApp, which rendererSetByApp reports.
 */
#include "desktop/rendererChoice.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "platform/log.h"

namespace corva {

namespace {
bool g_setByApp = false;
}  // namespace

std::optional<std::string> preferredRenderer(const char* chosen, bool gpuRenderNode) {
  // An empty GSK_RENDERER counts as unset, so it can still be overridden.
  if (chosen && *chosen) return std::nullopt;
  if (gpuRenderNode) return std::nullopt;
  return "cairo";
}

bool hasGpuRenderNode(const std::string& dir) {
  std::error_code error;
  // A folder that cannot be opened or listed ends the loop and counts as having no render node.
  for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

void chooseRenderer() {
  auto renderer = preferredRenderer(std::getenv("GSK_RENDERER"), hasGpuRenderNode());
  if (!renderer) return;
  setenv("GSK_RENDERER", renderer->c_str(), 1);
  g_setByApp = true;
  diag("corvamall: no GPU render node; windows are drawn with %s", renderer->c_str());
}

bool rendererSetByApp() { return g_setByApp; }

}  // namespace corva
