// The automation channel's transport: a Unix socket (0600) taking one JSON object per line
// and answering one per line.
#pragma once
#include <gio/gio.h>
#include <sys/types.h>

#include <string>

#include "app/automation.h"
#include "desktop/gref.h"

namespace corva {

class AutomationServer {
 public:
  explicit AutomationServer(Automation& automation) : m_automation(automation) {}
  ~AutomationServer();
  // Listens at `path`, a socket private to the user; an earlier run's socket there is replaced,
  // anything else at `path` is left alone and refused. False, logged, when it cannot. The
  // process's umask is never touched.
  bool start(const std::string& path);

 private:
  static gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*,
                             gpointer self);
  Automation& m_automation;
  GRef<GSocketService> m_service;
  std::string m_path;
  // The socket placed at m_path, so that teardown removes only that.
  dev_t m_device = 0;
  ino_t m_inode = 0;
};

}  // namespace corva
