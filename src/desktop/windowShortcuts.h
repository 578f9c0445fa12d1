// The main window's keyboard shortcuts and mouse buttons, and the window that lists them.
#pragma once
#include <gtk/gtk.h>

#include <functional>

namespace corva {

struct WindowCommands {
  std::function<void()> reload;
  std::function<void()> back;
  std::function<void()> forward;
  std::function<void(int direction)> zoom;  // +1 in, -1 out, 0 the page's own size
  std::function<void()> quit;
  // True while an alert holds the keyboard: the shortcuts stand aside then.
  std::function<bool()> blocked;
};

// Installs the shortcuts on `window` alone (the sign-in sheet, a window of its own, has none).
void installWindowShortcuts(GtkWindow* window, WindowCommands commands);

// Shows the list of shortcuts over `window`.
void showShortcutsWindow(GtkWindow* window);

}  // namespace corva
