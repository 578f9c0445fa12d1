#pragma once

#include <optional>
#include <string>

namespace corva {

// GTK draws windows with OpenGL by default. Without a GPU, OpenGL runs on the CPU (Mesa's
// llvmpipe): shaders are compiled at start and every frame is rasterised in full, which took
// the UI process more CPU than the whole engine during a start on two cores. GTK's cairo
// renderer repaints only what changed; it lacks 3D transforms, which the app does not use.
//
// The renderer to ask GTK for: cairo when there is no GPU render node, nothing (GTK's own
// choice) otherwise; a renderer the person chose (GSK_RENDERER) always stands.
std::optional<std::string> preferredRenderer(const char* chosen, bool gpuRenderNode);

// Whether `dir` (the kernel's /dev/dri) holds a render node ("renderD128", ...).
bool hasGpuRenderNode(const std::string& dir = "/dev/dri");

// Sets GSK_RENDERER as above; to be called before GTK makes its first window (and before other
// threads start: it changes the environment).
void chooseRenderer();
// Whether chooseRenderer set GSK_RENDERER: the choice is the app's own, and programs it hands
// URLs to must not inherit it.
bool rendererSetByApp();

}  // namespace corva
