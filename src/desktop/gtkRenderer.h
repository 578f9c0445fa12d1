// Draws the view tree of a UIWindow into a GTK window: every view becomes a GtkFixed box at
// its frame, styled by one CSS provider; labels, buttons, images and spinners get a content
// widget; a view with a native widget (the web view) shows that widget.
#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "desktop/accessibleViews.h"
#include "desktop/gref.h"
#include "ui/uiWindow.h"

namespace corva {

class GtkRenderer {
 public:
  // `resized` (may be empty) hears the new size in points when the window is resized.
  GtkRenderer(GtkWindow* window, std::shared_ptr<UIWindow> root,
              std::function<void(Size)> resized = nullptr);
  ~GtkRenderer();
  GtkRenderer(const GtkRenderer&) = delete;
  GtkRenderer& operator=(const GtkRenderer&) = delete;

  // Redraws on the next idle turn; cheap to call after every change.
  void scheduleSync();
  void sync();
  // Writes a PNG of the window's content once it has been drawn; `done` gets "" or the reason.
  void screenshot(const std::string& path, std::function<void(std::string error)> done);
  // Writes the PNG of the last painted frame; "" on success, else the reason.
  std::string writeFrame(const std::string& path);
  // Whether an alert holds the keyboard (the window's shortcuts stand aside then).
  bool dialogShown() const { return m_dialogFocus && m_dialogFocus->modal(); }

 private:
  struct Node {
    std::weak_ptr<UIView> view;
    GRef<GtkWidget> box;      // positioned in the parent's box
    GRef<GtkWidget> content;  // label, button, picture, spinner or native widget
    GtkWidget* parent = nullptr;
    std::string name;
    std::string imageKey;
    bool seen = false;
    UIAccessibilityRole role = UIAccessibilityRole::Automatic;
    std::string accessibleKey;  // what the box or its button was last told
    std::string contentAccessibleKey;
    // Views that take taps: a button under their content gives them focus, keys and the
    // press action (pointer taps go to the box's own gesture).
    GRef<GtkWidget> tapButton;
    // Image buttons: a fixed box inside the button with background, image and title.
    GRef<GtkWidget> buttonBox, buttonBackground, buttonImage, buttonLabel;
    std::string backgroundKey;
    // Scroll views: the box their subviews go into.
    GRef<GtkWidget> scrollBox;
    bool tapHandler = false;
  };
  void makeBox(Node& node, UIView& view);
  void updateAccessibility(Node& node, UIView& view);
  // Brings the view's box and its subviews' up to date after `previousSibling` in `parentBox`
  // (none for a window), adds their rules to `css`, and answers the view's box.
  GtkWidget* syncView(UIView& view, GtkWidget* parentBox, GtkWidget* previousSibling,
                      std::string& css);
  // The view's node, with a new box when the view or its role is new.
  Node& nodeFor(UIView& view);
  // Size, visibility, clipping, taps; an alert's box is noted for the dialog focus.
  void updateBox(Node& node, UIView& view, Rect frame);
  // Puts the box at the frame (scaled while the view's scale animates) in the parent's box.
  void placeBox(Node& node, UIView& view, Rect frame, GtkWidget* parentBox,
                GtkWidget* previousSibling);
  void updateContent(Node& node, UIView& view);
  void updateImageButton(Node& node, UIButton& button);
  // Device pixels of a length in points on the window's display.
  int devicePixels(double points) const;
  static gboolean onIdle(gpointer self);
  static gboolean onTick(GtkWidget*, GdkFrameClock*, gpointer self);
  // Marks on the push-to-screen timeline (push_bench): an alert's widgets made, and the first
  // frame painted after that.
  void alertShown();
  static void onAfterPaint(GdkFrameClock* clock, gpointer self);
  GRef<GtkWidget> m_stage;  // the app's window and the windows above it
  std::unique_ptr<DialogFocus> m_dialogFocus;
  std::vector<GtkWidget*> m_dialogs;  // the dialogs drawn in this sync, lowest first
  std::vector<std::string> m_dialogNames, m_lastDialogNames;  // theirs, and the last sync's
  GRef<GdkFrameClock> m_paintClock;  // while an alert waits for its first painted frame
  gulong m_afterPaint = 0;
  bool m_animating = false;
  guint m_tick = 0;

  GtkWindow* m_window;
  std::shared_ptr<UIWindow> m_root;
  GRef<GtkCssProvider> m_css;
  GRef<GdkPaintable> m_paintable;
  GtkWidget* m_activity = nullptr;  // owned by the title bar
  std::string m_lastCss;
  std::map<UIView*, Node> m_nodes;
  unsigned long m_counter = 0;
  guint m_idle = 0;
};

}  // namespace corva
