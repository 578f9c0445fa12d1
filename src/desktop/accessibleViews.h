// How the drawn view tree meets GTK's accessibility and keyboard focus: roles and names for
// assistive technology, and dialogs that hold the keyboard while they are up.
#pragma once
#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop/gref.h"
#include "ui/uiView.h"

namespace corva {

// The role a view's own box is made with (GTK fixes a widget's role when it is made).
GtkAccessibleRole accessibleRoleFor(UIAccessibilityRole role);

// What a screen reader is told of `view`: its name (`fallbackName` when it has no label of its
// own) and a description (a dialog's message, or the name with its value: "QR장바구니, 3").
// `cache` keeps what was set last, so an unchanged view costs nothing.
void describeAccessible(GtkWidget* widget, const UIView& view, const std::string& fallbackName,
                        std::string& cache);

// Reads `text` out now where the platform can announce; elsewhere the alert role does it.
void announceAccessible(GtkWidget* widget, const std::string& text);

// Makes `box` the keyboard's way into the dialog `view`: focusable, Return presses the
// default button unless a button has the focus, Escape presses the button that only closes
// the dialog (and nothing else when there is none).
void attachDialogKeys(GtkWidget* box, const std::shared_ptr<UIView>& view);

// Keeps the keyboard inside the top-most dialog: the focus moves into it when it appears,
// nothing outside it takes the focus while it is up, and the focus goes back to where it was
// when the last dialog goes.
class DialogFocus {
 public:
  DialogFocus(GtkWindow* window, GtkWidget* stage) : m_window(window), m_stage(stage) {}
  // After every redraw: the boxes of the dialogs on screen, lowest first.
  void update(const std::vector<GtkWidget*>& dialogs);
  // Whether a dialog holds the keyboard now.
  bool modal() const { return static_cast<bool>(m_top); }

 private:
  void release();
  GtkWindow* m_window;
  GtkWidget* m_stage;
  GRef<GtkWidget> m_top;
  GRef<GtkWidget> m_returnTo;
  std::vector<GRef<GtkWidget>> m_blocked;
};

}  // namespace corva
