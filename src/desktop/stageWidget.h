// The window's content: a fixed box that the view tree is drawn into. It asks for its own
// sizes, not its children's: a floor the window may be made as small as, and the size it
// opens at (views that slide out of the screen must not make the window grow); and it says
// when the window gives it another size.
#pragma once
#include <gtk/gtk.h>

#include <functional>

#include "platform/geometry.h"

namespace corva {

// `resized` runs on an idle turn after the stage was given a new size (never inside GTK's
// layout pass), with the size in points.
GtkWidget* stageWidgetNew(Size minimum, Size natural,
                          std::function<void(int width, int height)> resized);
// The fixed box inside `stage` that views are placed in.
GtkWidget* stageWidgetBox(GtkWidget* stage);

}  // namespace corva
