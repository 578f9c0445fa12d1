#include "desktop/gioUrlLauncher.h"

#include <gio/gio.h>

#include <memory>

#include "desktop/gref.h"
#include "desktop/rendererChoice.h"
#include "platform/log.h"

namespace corva {

void GioUrlLauncher::openURL(const std::string& url, std::function<void(bool)> completion) {
  using Completion = std::function<void(bool)>;
  if (m_recordOnly) {
    // Answer later, as a real launch would.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) {
          auto* c = static_cast<Completion*>(data);
          if (*c) (*c)(false);
          return G_SOURCE_REMOVE;
        },
        new Completion(std::move(completion)),
        [](gpointer data) { delete static_cast<Completion*>(data); });
    return;
  }
  // A context per launch: each hand-off gets its own startup id, stamped with the time of the
  // user's last event (the gesture that asked for it).
  GRef<GAppLaunchContext> context = GRef<GAppLaunchContext>::adopt(
      m_display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(m_display.get()))
                : g_app_launch_context_new());
  // The renderer the app chose for itself stays with it; the person's own choice passes on.
  if (rendererSetByApp()) g_app_launch_context_unsetenv(context.get(), "GSK_RENDERER");
  g_app_info_launch_default_for_uri_async(
      url.c_str(), context.get(), nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Completion> c(static_cast<Completion*>(data));
        GErrorPtr error;
        gboolean ok = g_app_info_launch_default_for_uri_finish(result, GErrorOut(error));
        if (!ok) diag(">>>>>> GioUrlLauncher - %s", error ? error->message : "failed");
        if (*c) (*c)(ok);
      },
      new Completion(std::move(completion)));
}

}  // namespace corva
