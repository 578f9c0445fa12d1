/*
 * Defines a widget type, Stage, that holds one GtkFixed and reports the minimum and natural sizes
 * fixed at creation instead of measuring that box. On each allocation it gives the box the full
 * size. When the size differs from the last one, it schedules a single idle callback that hands
 * the new size to `resized`. Disposal cancels that idle, frees the function and unparents the box.
 */
#include "desktop/stageWidget.h"

#include <algorithm>
#include <utility>

namespace corva {

namespace {

// A widget of its own around the fixed box: a GtkFixed measures and places through its layout
// manager, which the sizes asked for here must not come from.
struct Stage {
  GtkWidget parent;
  GtkWidget* fixed;
  int minimumWidth;
  int minimumHeight;
  int naturalWidth;
  int naturalHeight;
  int width;
  int height;
  guint idle;
  // Kept on the heap because GObject instances are zero-filled memory that never runs C++
  // constructors or destructors. stageWidgetNew allocates it and stageDispose deletes it.
  std::function<void(int, int)>* resized;
};
struct StageClass {
  GtkWidgetClass parent;
};

G_DEFINE_TYPE(Stage, stage, GTK_TYPE_WIDGET)

void stageMeasure(GtkWidget* widget, GtkOrientation orientation, int, int* minimum, int* natural,
                  int* minimumBaseline, int* naturalBaseline) {
  auto* self = reinterpret_cast<Stage*>(widget);
  const bool horizontal = orientation == GTK_ORIENTATION_HORIZONTAL;
  *minimum = horizontal ? self->minimumWidth : self->minimumHeight;
  *natural = std::max(*minimum, horizontal ? self->naturalWidth : self->naturalHeight);
  *minimumBaseline = -1;
  *naturalBaseline = -1;
}

gboolean stageReport(gpointer data) {
  auto* self = static_cast<Stage*>(data);
  // Cleared first so that a later allocation can schedule a new report.
  self->idle = 0;
  if (self->resized && *self->resized) (*self->resized)(self->width, self->height);
  return G_SOURCE_REMOVE;
}

void stageSizeAllocate(GtkWidget* widget, int width, int height, int baseline) {
  auto* self = reinterpret_cast<Stage*>(widget);
  // The box places its children at their own sizes; it is measured first, as GTK asks.
  int ignored = 0;
  // GTK expects a child to be measured before it is allocated; the measured value itself is
  // unused.
  gtk_widget_measure(self->fixed, GTK_ORIENTATION_HORIZONTAL, -1, &ignored, nullptr, nullptr,
                     nullptr);
  gtk_widget_allocate(self->fixed, width, height, baseline, nullptr);
  // width and height start at -1, so the first allocation always schedules a report.
  if (width == self->width && height == self->height) return;
  self->width = width;
  self->height = height;
  // Laying the views out again changes size requests: not inside this layout pass.
  if (!self->idle) self->idle = g_idle_add(&stageReport, self);
}

void stageDispose(GObject* object) {
  auto* self = reinterpret_cast<Stage*>(object);
  // Each step clears its field, so a second dispose run does nothing.
  if (self->idle) g_source_remove(std::exchange(self->idle, 0));
  delete std::exchange(self->resized, nullptr);
  if (self->fixed) gtk_widget_unparent(std::exchange(self->fixed, nullptr));
  G_OBJECT_CLASS(stage_parent_class)->dispose(object);
}

void stage_class_init(StageClass* klass) {
  GTK_WIDGET_CLASS(klass)->measure = stageMeasure;
  GTK_WIDGET_CLASS(klass)->size_allocate = stageSizeAllocate;
  G_OBJECT_CLASS(klass)->dispose = stageDispose;
}

void stage_init(Stage* self) {
  self->minimumWidth = 0;
  self->minimumHeight = 0;
  self->naturalWidth = 0;
  self->naturalHeight = 0;
  self->width = -1;
  self->height = -1;
  self->idle = 0;
  self->resized = nullptr;
  self->fixed = gtk_fixed_new();
  gtk_widget_set_parent(self->fixed, GTK_WIDGET(self));
}

}  // namespace

GtkWidget* stageWidgetNew(Size minimum, Size natural, std::function<void(int, int)> resized) {
  // g_object_new runs stage_init, which creates and parents the box. The sizes set afterwards,
  // truncated to int, are read on the first measure.
  auto* self = static_cast<Stage*>(g_object_new(stage_get_type(), nullptr));
  self->minimumWidth = static_cast<int>(minimum.width);
  self->minimumHeight = static_cast<int>(minimum.height);
  self->naturalWidth = static_cast<int>(natural.width);
  self->naturalHeight = static_cast<int>(natural.height);
  self->resized = new std::function<void(int, int)>(std::move(resized));
  return GTK_WIDGET(self);
}

GtkWidget* stageWidgetBox(GtkWidget* stage) { return reinterpret_cast<Stage*>(stage)->fixed; }

}  // namespace corva
