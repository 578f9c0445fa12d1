// Work that must stay off the main thread (blocking downloads, parsing of answers).
#pragma once
#include <functional>

namespace corva {

// Runs `task` on a thread other than the main thread. The task must not touch views or the
// state store; it hands its result back through MainQueue::post.
using BackgroundRunner = std::function<void(std::function<void()> task)>;

void runInBackground(std::function<void()> task);

// Replaces how background tasks run (tests make them deterministic); nullptr restores the
// default, one detached thread per task. Call on the main thread while no task is starting.
void setBackgroundRunner(BackgroundRunner runner);

}  // namespace corva
