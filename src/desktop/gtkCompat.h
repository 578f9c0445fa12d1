// What differs between the GTK versions the app builds with, in one place.
#pragma once
#include <gtk/gtk.h>

namespace corva::compat {

// Has a screen reader read `text` at once: GTK 4.14 announces it; before that there is no
// such call, and a view with the alert role is read when it appears.
inline void accessibleAnnounce(GtkWidget* widget, const char* text) {
#if GTK_CHECK_VERSION(4, 14, 0)
  gtk_accessible_announce(GTK_ACCESSIBLE(widget), text,
                          GTK_ACCESSIBLE_ANNOUNCEMENT_PRIORITY_MEDIUM);
#else
  (void)widget;
  (void)text;
#endif
}

}  // namespace corva::compat
