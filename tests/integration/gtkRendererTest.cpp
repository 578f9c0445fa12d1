// The GTK renderer on a real display: which widget a pointer at a point would reach.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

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

// The focused widget's accessible name, or "" when it has none.
std::string focusedName(GtkWindow* window) {
  GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
  if (!focus) return "";
  const char* name = gtk_widget_get_name(focus);
  return name ? name : "";
}

// A dialog takes the keyboard when it appears, keeps it from what lies below while it is up,
// answers Return and Escape with its own buttons, and gives the focus back when it goes.
TEST(GtkRendererTest, DialogsHoldTheKeyboardAndGiveItBack) {
  if (!gtk_init_check()) GTEST_SKIP() << "no display (run under xvfb-run)";
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  auto root = std::make_shared<UIWindow>(Rect{0, 0, 320, 480});
  auto below = std::make_shared<UIButton>(Rect{0, 0, 100, 40});
  below->setTitle("아래");
  int belowPresses = 0;
  below->action = [&](UIButton&) { ++belowPresses; };
  root->addSubview(below);
  {
    GtkRenderer renderer(window, root);
    gtk_window_present(window);
    GtkWidget* content = gtk_window_get_child(window);
    ASSERT_TRUE(spinUntil([&] { return gtk_widget_get_width(content) >= 320; }));
    // The button below has the focus before the dialog.
    GtkWidget* belowButton = nullptr;
    for (GtkWidget* w = gtk_widget_pick(content, 50, 20, GTK_PICK_DEFAULT); w;
         w = gtk_widget_get_parent(w)) {
      if (GTK_IS_BUTTON(w)) belowButton = w;
    }
    ASSERT_NE(belowButton, nullptr);
    gtk_widget_set_name(belowButton, "below");
    ASSERT_TRUE(gtk_widget_grab_focus(belowButton));

    auto dialog = std::make_shared<UIView>(Rect{0, 0, 320, 480});
    dialog->accessibilityRole = UIAccessibilityRole::AlertDialog;
    dialog->accessibilityLabel = "알림";
    auto ok = std::make_shared<UIButton>(Rect{10, 200, 140, 44});
    ok->setTitle("확인");
    auto cancel = std::make_shared<UIButton>(Rect{170, 200, 140, 44});
    cancel->setTitle("취소");
    std::vector<std::string> pressed;
    ok->action = [&](UIButton&) { pressed.push_back("확인"); };
    cancel->action = [&](UIButton&) { pressed.push_back("취소"); };
    dialog->addSubview(ok);
    dialog->addSubview(cancel);
    dialog->accessibilityDefaultButton = ok;
    dialog->accessibilityEscapeButton = cancel;
    root->addSubview(dialog);
    renderer.sync();
    EXPECT_TRUE(renderer.dialogShown());
    GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window));
    ASSERT_NE(focus, nullptr);
    EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(focus)),
              GTK_ACCESSIBLE_ROLE_ALERT_DIALOG);
    // Tab moves among the dialog's own buttons, never to the one below.
    for (int i = 0; i < 6; ++i) {
      gtk_widget_child_focus(GTK_WIDGET(window), GTK_DIR_TAB_FORWARD);
      EXPECT_NE(gtk_root_get_focus(GTK_ROOT(window)), belowButton) << "tab " << i;
    }
    EXPECT_FALSE(gtk_widget_get_can_focus(gtk_widget_get_parent(belowButton)));
    // Return and Escape, sent to the dialog itself.
    gtk_widget_grab_focus(focus);
    for (guint key : {GDK_KEY_Return, GDK_KEY_Escape}) {
      GtkEventController* keys = nullptr;
      GListModel* controllers = gtk_widget_observe_controllers(focus);
      for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        auto* c = GTK_EVENT_CONTROLLER(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_KEY(c)) keys = c;
        g_object_unref(c);
      }
      g_object_unref(controllers);
      ASSERT_NE(keys, nullptr);
      gboolean handled = FALSE;
      g_signal_emit_by_name(keys, "key-pressed", key, 0u, GdkModifierType(0), &handled);
      EXPECT_TRUE(handled);
    }
    EXPECT_EQ(pressed, (std::vector<std::string>{"확인", "취소"}));
    EXPECT_EQ(belowPresses, 0);
    // Gone: the button below takes the focus back, and can take it again.
    dialog->removeFromSuperview();
    renderer.sync();
    EXPECT_FALSE(renderer.dialogShown());
    EXPECT_EQ(focusedName(window), "below");
    EXPECT_TRUE(gtk_widget_get_can_focus(gtk_widget_get_parent(belowButton)));
  }
  gtk_window_destroy(window);
}

// A view that takes taps is a button to the keyboard and to assistive technology: named by
// its label, pressed by activation; image buttons are named by their label too.
TEST(GtkRendererTest, TapAreasAndImageButtonsAreNamedButtons) {
  if (!gtk_init_check()) GTEST_SKIP() << "no display (run under xvfb-run)";
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  auto root = std::make_shared<UIWindow>(Rect{0, 0, 320, 480});
  auto area = std::make_shared<UIView>(Rect{0, 0, 320, 200});
  area->accessibilityLabel = "메뉴 닫기";
  int taps = 0;
  area->addGestureRecognizer(
      std::make_shared<UITapGestureRecognizer>([&](UITapGestureRecognizer&) { ++taps; }));
  root->addSubview(area);
  auto image = std::make_shared<UIButton>(Rect{0, 300, 64, 49});
  UIImage picture;
  picture.missing = true;
  picture.name = "tab";
  image->setImage(picture);
  image->accessibilityLabel = "QR장바구니";
  image->accessibilityValue = "3";
  image->action = [](UIButton&) {};
  root->addSubview(image);
  // A button that does nothing is a picture: the keyboard passes it by.
  auto arrow = std::make_shared<UIButton>(Rect{100, 300, 64, 10});
  arrow->setBackgroundImage(picture);
  root->addSubview(arrow);
  {
    GtkRenderer renderer(window, root);
    gtk_window_present(window);
    ASSERT_TRUE(
        spinUntil([&] { return gtk_widget_get_width(gtk_window_get_child(window)) >= 320; }));
    std::vector<GtkWidget*> buttons;
    std::function<void(GtkWidget*)> collect = [&](GtkWidget* w) {
      if (GTK_IS_BUTTON(w)) buttons.push_back(w);
      for (GtkWidget* c = gtk_widget_get_first_child(w); c; c = gtk_widget_get_next_sibling(c)) {
        collect(c);
      }
    };
    collect(gtk_window_get_child(window));
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_FALSE(gtk_widget_get_focusable(buttons.back()));
    buttons.pop_back();
    for (GtkWidget* b : buttons) {
      EXPECT_TRUE(gtk_widget_get_focusable(b));
      EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(b)), GTK_ACCESSIBLE_ROLE_BUTTON);
    }
    // The tap area's button is activated as a key press or a screen reader would (a button
    // shows itself pressed for a moment first).
    EXPECT_TRUE(gtk_widget_activate(buttons[0]));
    EXPECT_TRUE(spinUntil([&] { return taps == 1; }));
    EXPECT_EQ(taps, 1);
    // The pointer still reaches the area itself (its own gesture), not the hidden button.
    GtkWidget* picked = gtk_widget_pick(gtk_window_get_child(window), 100, 100, GTK_PICK_DEFAULT);
    EXPECT_NE(picked, buttons[0]);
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
