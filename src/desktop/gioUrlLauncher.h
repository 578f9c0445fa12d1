// Opens URLs with the desktop's default handlers; or, for tests, only records them.
#pragma once
#include <gdk/gdk.h>

#include "desktop/gref.h"
#include "platform/urlLauncher.h"

namespace corva {

class GioUrlLauncher : public UrlLauncher {
 public:
  // `recordOnly`: launch nothing and answer failure, so failure paths can be seen.
  // `display`: the app's display; its launch context gives the handler a startup id (X11) or an
  // activation token (Wayland), so the desktop lets it come to the front. May be null (a plain
  // context: the handler starts, perhaps behind the app's window).
  GioUrlLauncher(bool recordOnly, GdkDisplay* display)
      : m_recordOnly(recordOnly), m_display(display) {}
  void openURL(const std::string& url, std::function<void(bool)> completion) override;

 private:
  bool m_recordOnly;
  GRef<GdkDisplay> m_display;
};

}  // namespace corva
