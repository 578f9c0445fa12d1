// The automation channel's transport: a Unix socket (0600) taking one JSON object per line
// and answering one per line.
#pragma once
#include <gio/gio.h>

#include <string>

#include "app/automation.h"
#include "desktop/gref.h"

namespace corva {

class AutomationServer {
 public:
  explicit AutomationServer(Automation& automation) : m_automation(automation) {}
  ~AutomationServer();
  // Listens at `path` (replacing a stale socket file). False, logged, when it cannot.
  bool start(const std::string& path);

 private:
  static gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*,
                             gpointer self);
  Automation& m_automation;
  GRef<GSocketService> m_service;
  std::string m_path;
};

}  // namespace corva
