// The GTK renderer on a real display: which widget a pointer at a point would reach.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "desktop/gtkRenderer.h"
#include "ui/uiWindow.h"

namespace corva {
namespace {

// Spins the default context until `done` holds or a bounded number of turns passed.
template <typename F>
bool spinUntil(F done) {
  for (int i = 0; i < 2000 && !done(); ++i) {
    gint64 until = g_get_monotonic_time() + 5000;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    while (g_get_monotonic_time() < until && !g_main_context_pending(nullptr)) {
      g_usleep(1000);
    }
  }
  return done();
}

GtkWidget* ancestorOfType(GtkWidget* widget, GType type) {
  for (GtkWidget* w = widget; w; w = gtk_widget_get_parent(w)) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(w, type)) return w;
  }
  return nullptr;
}

// A splash-like image over the whole screen lets a click through to the button below it; the
// same image made interactive takes the click itself (the control).
TEST(GtkRendererTest, ImageCoverLetsPointerInputThrough) {
  if (!gtk_init_check()) GTEST_SKIP() << "no display (run under xvfb-run)";
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_default_size(window, 200, 200);
  auto root = std::make_shared<UIWindow>(Rect{0, 0, 200, 200});
  auto button = std::make_shared<UIButton>(Rect{0, 0, 200, 200});
  button->setTitle("아래");
  root->addSubview(button);
  auto cover = std::make_shared<UIImageView>(Rect{0, 0, 200, 200});
  cover->setBackgroundColor(Color::white());
  root->addSubview(cover);
  {
    GtkRenderer renderer(window, root);
    gtk_window_present(window);
    GtkWidget* content = gtk_window_get_child(window);
    ASSERT_TRUE(spinUntil([&] { return content && gtk_widget_get_width(content) >= 200; }));

    for (bool interactive : {false, true}) {
      cover->userInteractionEnabled = interactive;
      renderer.sync();
      GtkWidget* picked = gtk_widget_pick(content, 100, 100, GTK_PICK_DEFAULT);
      ASSERT_NE(picked, nullptr);
      EXPECT_EQ(ancestorOfType(picked, GTK_TYPE_BUTTON) != nullptr, !interactive)
          << "interactive cover: " << interactive << ", picked " << G_OBJECT_TYPE_NAME(picked);
    }
  }
  gtk_window_destroy(window);
}

TEST(GtkRendererTest, ImageViewsTakeNoPointerInputByDefault) {
  EXPECT_FALSE(UIImageView().userInteractionEnabled);
  EXPECT_TRUE(UIView().userInteractionEnabled);
  EXPECT_TRUE(UIButton().userInteractionEnabled);
}

}  // namespace
}  // namespace corva
