// The automation channel's commands: what tests (and developers) may ask of the running app.
// The transport (a Unix socket) lives in the desktop shell; this part only reads and acts.
#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "services/safeLauncher.h"

namespace corva {

class AppDelegate;
struct Services;

class Automation {
 public:
  struct Hooks {
    // Writes a PNG of the window, then calls `done` with "" or the reason it could not.
    std::function<void(const std::string& path, std::function<void(std::string error)> done)>
        screenshot;
    // Runs the termination event, saves and ends the process with status 0.
    std::function<void()> quit;
    // Every URL handed to the desktop's launcher, in order.
    std::function<std::vector<SafeLauncher::Opened>()> opened;
    // Life-cycle event delivery as the shell would do it.
    std::function<void(const std::string& event)> lifecycle;
    // Whether an alert on screen holds the keyboard (the window's shortcuts stand aside).
    std::function<bool()> dialogHoldsKeyboard;
    // The toolkit's renderer drawing the window (its type name).
    std::function<std::string()> renderer;
  };

  Automation(AppDelegate& app, Services& services, Hooks hooks);
  // Handles one request; `reply` runs exactly once (maybe later, on the main thread).
  void handle(const nlohmann::json& request, std::function<void(nlohmann::json)> reply);

  nlohmann::json state() const;
  // Presses the front-most visible button whose title or accessibility label is `title`.
  bool tap(const std::string& title);

 private:
  AppDelegate& m_app;
  Services& m_services;
  Hooks m_hooks;
};

}  // namespace corva
