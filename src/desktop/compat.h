// What differs between the GTK releases the app builds with (4.8 on Debian 12, 4.18 on
// Debian 13). Callers say what they want; the version checks stay here.
#pragma once
#include <gtk/gtk.h>

namespace corva::compat {

// Loads a style sheet from text. 4.12 replaced load_from_data (now deprecated) with
// load_from_string.
inline void loadCss(GtkCssProvider* provider, const char* css) {
#if GTK_CHECK_VERSION(4, 12, 0)
  gtk_css_provider_load_from_string(provider, css);
#else
  gtk_css_provider_load_from_data(provider, css, -1);
#endif
}

// Has a screen reader speak `message` as coming from `widget` (a toast, a status change).
// GTK 4.14 brought announcements; before it there is no platform call for it, and answers
// false so the caller can give the text another accessible home (a live label).
inline bool announce(GtkWidget* widget, const char* message, bool urgent = false) {
#if GTK_CHECK_VERSION(4, 14, 0)
  gtk_accessible_announce(GTK_ACCESSIBLE(widget), message,
                          urgent ? GTK_ACCESSIBLE_ANNOUNCEMENT_PRIORITY_HIGH
                                 : GTK_ACCESSIBLE_ANNOUNCEMENT_PRIORITY_MEDIUM);
  return true;
#else
  (void)widget;
  (void)message;
  (void)urgent;
  return false;
#endif
}

}  // namespace corva::compat
