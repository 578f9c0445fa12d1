// A spinning arc drawn with cairo: the network-activity indicator and UIActivityIndicatorView.
// GTK's own spinner draws an SVG icon, which loads an SVG renderer into the process the first
// time any spinner shows (several MiB, on the start-up path).
#pragma once
#include <gtk/gtk.h>

namespace corva {

// A new indicator, hidden and still; the caller owns the floating reference.
GtkWidget* activityIndicatorNew();
// Shows and spins it, or stops and hides it.
void activityIndicatorSetSpinning(GtkWidget* indicator, bool spinning);

}  // namespace corva
