/*
 * Bridges the drawn view tree to GTK accessibility and keyboard focus. accessibleRoleFor and
 * describeAccessible set what assistive technology is told about each view's box, and a cache
 * string lets an unchanged view skip the GTK calls. attachDialogKeys gives a dialog box its own
 * key controller for Escape and Return. DialogFocus is fed the stack of dialog boxes after each
 * redraw. It blocks focus outside the top dialog, moves the focus into that dialog, and restores
 * the earlier focus when no dialog is left. It holds the blocked widgets, the top dialog and the
 * return target through GRef.
 */
#include "desktop/accessibleViews.h"

#include "desktop/compat.h"

namespace corva {

// Automatic has no role of its own and falls to the generic role.
GtkAccessibleRole accessibleRoleFor(UIAccessibilityRole role) {
  switch (role) {
    case UIAccessibilityRole::AlertDialog:
      return GTK_ACCESSIBLE_ROLE_ALERT_DIALOG;
    case UIAccessibilityRole::Alert:
      return GTK_ACCESSIBLE_ROLE_ALERT;
    case UIAccessibilityRole::Automatic:
      break;
  }
  return GTK_ACCESSIBLE_ROLE_GENERIC;
}

void describeAccessible(GtkWidget* widget, const UIView& view, const std::string& fallbackName,
                        std::string& cache) {
  // The view's own label wins; the fallback is used only when the label is empty.
  const std::string& name =
      view.accessibilityLabel.empty() ? fallbackName : view.accessibilityLabel;
  std::string description = view.accessibilityHint;
  // A value replaces the hint: the name "Cart" with the value "3" gives "Cart, 3", and with no
  // name the value stands alone.
  if (!view.accessibilityValue.empty()) {
    description = name.empty() ? view.accessibilityValue : name + ", " + view.accessibilityValue;
  }
  // The ASCII unit separator joins the two parts, so that different name and description splits
  // cannot produce the same key.
  std::string key = name + '\x1f' + description;
  if (key == cache) return;
  cache = std::move(key);
  // An empty name resets the property rather than setting an empty label; the description is
  // handled the same way.
  if (name.empty()) {
    gtk_accessible_reset_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL);
  } else {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   name.c_str(), -1);
  }
  if (description.empty()) {
    gtk_accessible_reset_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION);
  } else {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION,
                                   description.c_str(), -1);
  }
}

void announceAccessible(GtkWidget* widget, const std::string& text) {
  compat::announce(widget, text.c_str());
}

namespace {
struct DialogKeys {
  std::weak_ptr<UIView> view;
};

// Returning TRUE stops the key here; FALSE lets it go on to other handlers.
gboolean onDialogKey(GtkEventControllerKey*, guint keyval, guint, GdkModifierType, gpointer data) {
  auto* keys = static_cast<DialogKeys*>(data);
  auto view = keys->view.lock();
  // Once the dialog view is gone, keys pass through.
  if (!view) return FALSE;
  if (keyval == GDK_KEY_Escape) {
    // Nothing but the button that only closes the dialog; none: the key does nothing.
    if (auto button = view->accessibilityEscapeButton.lock()) button->accessibilityActivate();
    // Escape is consumed whenever the view lives, even with no escape button, so it never reaches
    // what lies behind the dialog.
    return TRUE;
  }
  if (keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter || keyval == GDK_KEY_ISO_Enter) {
    // A button with the focus has taken its own Return before it got here.
    if (auto button = view->accessibilityDefaultButton.lock()) {
      button->accessibilityActivate();
      return TRUE;
    }
  }
  return FALSE;
}
}  // namespace

void attachDialogKeys(GtkWidget* box, const std::shared_ptr<UIView>& view) {
  gtk_widget_set_focusable(box, TRUE);
  gtk_widget_add_css_class(box, "corva-dialog");
  GtkEventController* keys = gtk_event_controller_key_new();
  // Each controller owns its DialogKeys, which the destroy notify frees when the handler goes.
  // Only a weak pointer to the view is kept, so the box does not keep the view alive.
  g_signal_connect_data(
      keys, "key-pressed", G_CALLBACK(onDialogKey), new DialogKeys{view},
      [](gpointer data, GClosure*) { delete static_cast<DialogKeys*>(data); }, GConnectFlags(0));
  gtk_widget_add_controller(box, keys);
}

void DialogFocus::release() {
  // Focusability comes back only to the widgets this class switched off; widgets that were already
  // unfocusable were never recorded.
  for (auto& widget : m_blocked) gtk_widget_set_can_focus(widget.get(), TRUE);
  m_blocked.clear();
}

void DialogFocus::update(const std::vector<GtkWidget*>& dialogs) {
  GtkWidget* top = dialogs.empty() ? nullptr : dialogs.back();
  // When the top dialog is the same as last time there is nothing to do, which lets update run
  // after every redraw.
  if (top == m_top.get()) return;
  release();
  if (!top) {
    m_top.reset();
    // Back to where the keyboard was, if that is still in the window.
    GRef<GtkWidget> back = std::exchange(m_returnTo, GRef<GtkWidget>());
    // The remembered widget gets the focus again only if it still belongs to this window.
    if (back && gtk_widget_get_root(back.get()) == GTK_ROOT(m_window)) {
      gtk_widget_grab_focus(back.get());
    }
    return;
  }
  // Only the first dialog of a stack records where the focus was; a dialog opened over another
  // keeps that first target.
  if (!m_top) {
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(m_window));
    m_returnTo = GRef<GtkWidget>(focus);
  }
  m_top = GRef<GtkWidget>(top);
  // Nothing beside the dialog, or beside what holds it, takes the focus while it is up.
  for (GtkWidget* w = top; w && w != m_stage; w = gtk_widget_get_parent(w)) {
    GtkWidget* parent = gtk_widget_get_parent(w);
    if (!parent) break;
    for (GtkWidget* sibling = gtk_widget_get_first_child(parent); sibling;
         sibling = gtk_widget_get_next_sibling(sibling)) {
      if (sibling == w || !gtk_widget_get_can_focus(sibling)) continue;
      gtk_widget_set_can_focus(sibling, FALSE);
      m_blocked.emplace_back(sibling);
    }
  }
  gtk_widget_grab_focus(top);
}

}  // namespace corva
