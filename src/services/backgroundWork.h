// Work that must stay off the main thread (blocking downloads, parsing of answers).
#pragma once
#include <functional>

namespace corva {

// Runs `task` on a thread other than the main thread. The task must not touch views or the
// state store; it hands its result back through MainQueue::post.
using BackgroundRunner = std::function<void(std::function<void()> task)>;

// Main thread. Each task gets a thread that is owned here, never detached.
void runInBackground(std::function<void()> task);

// Main thread, at quit, once the tasks' blocking calls were cancelled
// (HttpClient::cancelBlocking): waits for every task started so far. Nothing may outlive the
// services a task uses.
void joinBackgroundWork();

// Replaces how background tasks run (tests make them deterministic); nullptr restores the
// default, one owned thread per task. Call on the main thread while no task is starting.
void setBackgroundRunner(BackgroundRunner runner);

}  // namespace corva
