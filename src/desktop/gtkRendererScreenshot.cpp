// GtkRenderer's screenshots: a PNG of the window's last painted frame, taken once a fresh frame
// has been drawn.
#include <utility>

#include "desktop/gtkRenderer.h"

namespace corva {

namespace {
// A screenshot waiting for a fresh frame: three frame-clock ticks after the request, or a
// timeout when no frames come (a hidden window), whichever is first.
struct PendingShot {
  GtkRenderer* renderer;
  GtkWidget* window;
  std::string path;
  std::function<void(std::string)> done;
  int ticks = 0;
  guint tick = 0;
  guint timeout = 0;
};

void completeShot(PendingShot* shot) {
  if (shot->tick) gtk_widget_remove_tick_callback(shot->window, shot->tick);
  if (shot->timeout) g_source_remove(shot->timeout);
  std::string error = shot->renderer->writeFrame(shot->path);
  auto done = std::move(shot->done);
  delete shot;
  done(error);
}
}  // namespace

void GtkRenderer::screenshot(const std::string& path, std::function<void(std::string)> done) {
  sync();
  auto* shot = new PendingShot{this, GTK_WIDGET(m_window), path, std::move(done)};
  shot->tick = gtk_widget_add_tick_callback(
      shot->window,
      +[](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
        auto* s = static_cast<PendingShot*>(data);
        if (++s->ticks < 3) return G_SOURCE_CONTINUE;
        s->tick = 0;  // removed by returning REMOVE
        // Write after this frame has been painted.
        g_idle_add_full(
            G_PRIORITY_HIGH_IDLE,
            +[](gpointer d) -> gboolean {
              auto* s = static_cast<PendingShot*>(d);
              completeShot(s);
              return G_SOURCE_REMOVE;
            },
            s, nullptr);
        return G_SOURCE_REMOVE;
      },
      shot, nullptr);
  shot->timeout = g_timeout_add(
      3000,
      +[](gpointer data) -> gboolean {
        auto* s = static_cast<PendingShot*>(data);
        s->timeout = 0;
        if (!s->tick) return G_SOURCE_REMOVE;  // the idle writer has it already
        completeShot(s);
        return G_SOURCE_REMOVE;
      },
      shot);
  gtk_widget_queue_draw(shot->window);
}

std::string GtkRenderer::writeFrame(const std::string& path) {
  // The paintable follows the window from its creation; its current image is the last frame.
  GRef<GdkPaintable> image =
      GRef<GdkPaintable>::adopt(gdk_paintable_get_current_image(m_paintable.get()));
  int w = gdk_paintable_get_intrinsic_width(image.get());
  int h = gdk_paintable_get_intrinsic_height(image.get());
  if (w <= 0 || h <= 0) return "the window has not been drawn yet";
  GtkSnapshot* snapshot = gtk_snapshot_new();
  gdk_paintable_snapshot(image.get(), snapshot, w, h);
  GPtr<GskRenderNode, gsk_render_node_unref> node(gtk_snapshot_free_to_node(snapshot));
  if (!node) return "the window has not been drawn yet";
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(m_window));
  graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(w), static_cast<float>(h));
  GRef<GdkTexture> texture =
      GRef<GdkTexture>::adopt(gsk_renderer_render_texture(renderer, node.get(), &viewport));
  bool ok = texture && gdk_texture_save_to_png(texture.get(), path.c_str());
  return ok ? "" : "could not write " + path;
}

}  // namespace corva
