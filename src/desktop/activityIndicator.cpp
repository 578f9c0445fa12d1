/*
 * Draws a grey three-quarter arc whose angle comes from the frame clock's time. A tick callback
 * spins it by redrawing on every frame. The callback id is stored on the widget under
 * "corva-tick", so setting the same state twice neither adds a second callback nor removes one
 * twice.
 */
#include "desktop/activityIndicator.h"

#include <cmath>

namespace corva {
namespace {

constexpr double kTurnSeconds = 0.8;
constexpr int kSize = 16;

void draw(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(area));
  // Before the widget has a frame clock, the arc is drawn at angle 0.
  const double seconds = clock ? gdk_frame_clock_get_frame_time(clock) / 1e6 : 0;
  // The phase repeats every 0.8 s: at 2.0 s the turn is 0.5, so the arc starts at π.
  const double turn = std::fmod(seconds, kTurnSeconds) / kTurnSeconds;
  const double side = std::min(width, height);
  // The stroke is an eighth of the side, with a floor of 1.5. The radius leaves half a stroke of
  // margin: a side of 16 gives a line of 2 and a radius of 7.
  const double line = std::max(1.5, side / 8);
  const double start = turn * 2 * M_PI;
  cairo_set_source_rgba(cr, 0.45, 0.45, 0.45, 1);
  cairo_set_line_width(cr, line);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_arc(cr, width / 2.0, height / 2.0, (side - line) / 2, start, start + 1.5 * M_PI);
  cairo_stroke(cr);
}

gboolean tick(GtkWidget* widget, GdkFrameClock*, gpointer) {
  gtk_widget_queue_draw(widget);
  return G_SOURCE_CONTINUE;
}

}  // namespace

GtkWidget* activityIndicatorNew() {
  GtkWidget* area = gtk_drawing_area_new();
  gtk_drawing_area_set_content_width(GTK_DRAWING_AREA(area), kSize);
  gtk_drawing_area_set_content_height(GTK_DRAWING_AREA(area), kSize);
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), draw, nullptr, nullptr);
  gtk_widget_set_valign(area, GTK_ALIGN_CENTER);
  gtk_widget_set_visible(area, FALSE);
  return area;
}

void activityIndicatorSetSpinning(GtkWidget* indicator, bool spinning) {
  // A widget that never spun has no data stored and reads as id 0, meaning no callback.
  auto tickId = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(indicator), "corva-tick"));
  if (spinning && !tickId) {
    tickId = gtk_widget_add_tick_callback(indicator, tick, nullptr, nullptr);
  } else if (!spinning && tickId) {
    gtk_widget_remove_tick_callback(indicator, tickId);
    tickId = 0;
  }
  g_object_set_data(G_OBJECT(indicator), "corva-tick", GUINT_TO_POINTER(tickId));
  gtk_widget_set_visible(indicator, spinning);
}

}  // namespace corva
