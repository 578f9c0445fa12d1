/*
 * Mirrors the app's UIView tree as GTK widgets. A view change calls scheduleSync(), which queues
 * one idle sync(). sync() walks the root window and then the app's other windows, making or
 * reusing a GtkFixed box for each view (held in m_nodes, keyed by the view's address). It places
 * each box in its parent's box in subview order, gathers every view's CSS into one provider, and
 * adds a content widget such as a label, button, picture, scroller or spinner. Boxes of views not
 * reached in a pass are removed. While a view animates, a frame tick re-syncs every frame, and a
 * newly shown alert dialog logs when it is shown and when its frame is painted.
 */
#include "desktop/gtkRenderer.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "desktop/activityIndicator.h"
#include "desktop/compat.h"
#include "desktop/stageWidget.h"
#include "platform/log.h"
#include "ui/uiApplication.h"
#include "ui/uiScrollView.h"

namespace corva {

namespace {
// Channels run 0..1 and are truncated to 0..255, while alpha stays a fraction: {0.5, 0, 1, 0.5}
// gives "rgba(127,0,255,0.500)".
std::string rgba(const Color& c) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%.3f)", static_cast<int>(c.r * 255),
                static_cast<int>(c.g * 255), static_cast<int>(c.b * 255), c.a);
  return buf;
}

// Rounds half up for non-negative points (12.5 gives 13, 12.4 gives 12). Sizes are clamped at 0
// before they reach it.
int px(double points) { return static_cast<int>(points + 0.5); }

// In points, handed to the stage widget as the least size the window may take.
constexpr double kMinimumWidth = 320;
constexpr double kMinimumHeight = 480;

// Destroy notify for the weak_ptr that each signal connection owns, so the pointer lives exactly
// as long as the connection.
void deleteWeak(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<UIView>*>(data); }

// A tap with the pointer on a view with a tap recogniser.
void onViewTapped(GtkGestureClick*, int, double, double, gpointer data) {
  // A widget can outlive its view; once the view is gone, the lock fails and the tap does nothing.
  if (auto view = static_cast<std::weak_ptr<UIView>*>(data)->lock()) view->accessibilityActivate();
}

// A button's click: the pointer's, the keyboard's or assistive technology's.
void onButtonClicked(GtkButton*, gpointer data) {
  if (auto view = static_cast<std::weak_ptr<UIView>*>(data)->lock()) view->accessibilityActivate();
}

// Focus rings drawn inside the control: the boxes around it cut off what lies outside.
constexpr const char* kFixedCss =
    ".corva-missing-image{background:rgba(190,190,190,0.8);"
    "border:1px dashed rgba(120,120,120,1);}"
    "button.corva-tap{background:none;border:none;box-shadow:none;padding:0;min-height:0;"
    "min-width:0;border-radius:0;}"
    "button.corva-button:focus-visible,.corva-dialog:focus-visible{"
    "outline:2px solid rgba(53,132,228,0.95);outline-offset:-3px;}";

// `texture` in the layout cairo draws in (premultiplied ARGB32): the one the renderer already
// uploads for drawn content and for the page. Another layout (RGB without alpha, as most PNG
// photos are) costs a software GL renderer another set of compiled shaders.
GRef<GdkTexture> inDrawingLayout(GRef<GdkTexture> texture) {
  if (!texture) return texture;
  const int width = gdk_texture_get_width(texture.get());
  const int height = gdk_texture_get_height(texture.get());
  const gsize stride = static_cast<gsize>(width) * 4;
  // Empty textures are returned unchanged, as are those where width*4*height would overflow gsize.
  // A 1000x800 texture gives a stride of 4000 and a 3.2 MB buffer.
  if (width <= 0 || height <= 0 || stride > G_MAXSIZE / static_cast<gsize>(height)) return texture;
  // g_try_malloc returns null rather than aborting on a large request; the texture then stays in
  // its own layout.
  auto* pixels = static_cast<guchar*>(g_try_malloc(stride * height));
  if (!pixels) return texture;
  // gdk_texture_download writes in GDK_MEMORY_DEFAULT, the same layout the new texture declares
  // below.
  gdk_texture_download(texture.get(), pixels, stride);
  // The GBytes takes ownership of pixels. The memory texture keeps its own reference to the bytes,
  // so ours can go at scope end.
  GBytesPtr bytes(g_bytes_new_take(pixels, stride * height));
  return GRef<GdkTexture>::adopt(
      gdk_memory_texture_new(width, height, GDK_MEMORY_DEFAULT, bytes.get(), stride));
}

// A file's picture decoded at no more than `width` x `height` device pixels (the size it is
// drawn at): a full-screen splash made for a larger screen then costs a texture of the window's
// size, not of its own. Null when the file does not decode.
GRef<GdkTexture> textureAtMost(const std::string& path, int width, int height) {
  int naturalWidth = 0, naturalHeight = 0;
  // Reading only the header yields the natural size; a file that is not a picture fails here,
  // before any decode.
  if (!gdk_pixbuf_get_file_info(path.c_str(), &naturalWidth, &naturalHeight)) return {};
  GErrorPtr error;
  // The image is never scaled up, and the aspect is not kept (FALSE). A 4000x3000 picture drawn at
  // 1280x800 decodes at 1280x800, while a 200x100 icon drawn at 400x400 decodes at 200x100 and the
  // FILL picture stretches it.
  auto pixbuf = GRef<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_file_at_scale(path.c_str(), std::min(naturalWidth, width),
                                        std::min(naturalHeight, height), FALSE, GErrorOut(error)));
  if (!pixbuf) return {};
  return inDrawingLayout(GRef<GdkTexture>::adopt(gdk_texture_new_for_pixbuf(pixbuf.get())));
}

// Shows `image` in a picture drawn at `width` x `height` device pixels; `key` remembers what it
// shows. A name that is not packaged shows a placeholder (a grey box with a cross), so a
// missing asset is visible.
void setPicture(GtkPicture* picture, const UIImage& image, int width, int height,
                std::string& key) {
  // A missing image is keyed by its name. In-memory data is keyed by its size and buffer address,
  // so another buffer re-decodes. A file is keyed by its path and drawn size ("a.png@640x960"), so
  // a resize decodes again at the new size.
  std::string next = image.missing ? "missing:" + image.name
                     : image.path.empty()
                         ? "data:" + std::to_string(image.data.size()) + ":" +
                               std::to_string(reinterpret_cast<uintptr_t>(image.data.data()))
                         : image.path + "@" + std::to_string(width) + "x" + std::to_string(height);
  // With an unchanged key, each sync skips the decode.
  if (next == key) return;
  key = next;
  if (image.missing) {
    gtk_widget_add_css_class(GTK_WIDGET(picture), "corva-missing-image");
    gtk_picture_set_paintable(picture, nullptr);
    return;
  }
  gtk_widget_remove_css_class(GTK_WIDGET(picture), "corva-missing-image");
  if (!image.path.empty()) {
    GRef<GdkTexture> texture;
    // A zero or negative drawn size skips the scaled decode.
    if (width > 0 && height > 0) texture = textureAtMost(image.path, width, height);
    if (texture) {
      gtk_picture_set_paintable(picture, GDK_PAINTABLE(texture.get()));
    } else {
      // When the scaled decode fails or is skipped, GTK loads the file itself at its natural size.
      gtk_picture_set_filename(picture, image.path.c_str());
    }
  } else if (!image.data.empty()) {
    // g_bytes_new copies the data, so the texture does not depend on the image's buffer.
    GBytesPtr bytes(g_bytes_new(image.data.data(), image.data.size()));
    GErrorPtr error;
    auto texture = inDrawingLayout(
        GRef<GdkTexture>::adopt(gdk_texture_new_from_bytes(bytes.get(), GErrorOut(error))));
    if (texture) {
      gtk_picture_set_paintable(picture, GDK_PAINTABLE(texture.get()));
    } else {
      // Undecodable data logs GLib's message and leaves the picture empty rather than showing
      // stale content.
      diag(">>>>>> GtkRenderer - image not drawable: %s", error ? error->message : "?");
      gtk_picture_set_paintable(picture, nullptr);
    }
  } else {
    gtk_picture_set_paintable(picture, nullptr);
  }
}

GtkWidget* newPicture() {
  GtkWidget* picture = gtk_picture_new();
  // FILL stretches the texture to the size request. Without targeting, the picture lets the
  // pointer reach the box's gesture or the button beneath.
  gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_FILL);
  gtk_widget_set_can_target(picture, FALSE);
  return picture;
}

// The first call puts the child into the fixed, and later calls only move it; width and height are
// clamped at 0 before rounding.
void place(GtkWidget* fixed, GtkWidget* child, Rect r) {
  gtk_widget_set_size_request(child, px(std::max(0.0, r.width)), px(std::max(0.0, r.height)));
  if (gtk_widget_get_parent(child) != fixed) {
    gtk_fixed_put(GTK_FIXED(fixed), child, r.x, r.y);
  } else {
    gtk_fixed_move(GTK_FIXED(fixed), child, r.x, r.y);
  }
}

// Measures with a throwaway layout in sans-serif at fontSize pixels. A width limit, in Pango
// units, is set only when wrapping with a positive maxWidth; otherwise the text is one line at its
// natural width. The result is in whole pixels.
Size measureText(PangoContext* context, const std::string& text, double fontSize, bool bold,
                 double maxWidth, bool wrap) {
  auto layout = GRef<PangoLayout>::adopt(pango_layout_new(context));
  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, "sans-serif");
  // The absolute size is in device units times PANGO_SCALE, matching the px font-size that cssFor
  // gives the labels.
  pango_font_description_set_absolute_size(desc, fontSize * PANGO_SCALE);
  pango_font_description_set_weight(desc, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_layout_set_font_description(layout.get(), desc);
  pango_font_description_free(desc);
  pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
  if (wrap && maxWidth > 0) {
    pango_layout_set_width(layout.get(), static_cast<int>(maxWidth * PANGO_SCALE));
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
  }
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout.get(), &w, &h);
  return {static_cast<double>(w), static_cast<double>(h)};
}

// Scaled about the view's centre, as a layer's transform is.
GskTransform* scaledAboutCentre(Rect f, double scale) {
  // Translate to the centre, scale, then translate back by half the size. For frame (10,20,100,50)
  // at scale 0.5, the box's origin lands at (35,32.5) and its centre stays at (60,45).
  graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>(f.x + f.width / 2),
                                            static_cast<float>(f.y + f.height / 2));
  graphene_point_t back =
      GRAPHENE_POINT_INIT(static_cast<float>(-f.width / 2), static_cast<float>(-f.height / 2));
  GskTransform* t = gsk_transform_translate(nullptr, &at);
  t = gsk_transform_scale(t, static_cast<float>(scale), static_cast<float>(scale));
  return gsk_transform_translate(t, &back);
}

// The rules for the box named `name`: the view's colour, opacity, corners and border, and its
// text's font and colour.
std::string cssFor(const std::string& name, UIView& view) {
  // std::to_string prints six decimals ("opacity:0.500000"). The opacity transition lets GTK fade
  // an alpha change over alphaTransition seconds instead of the renderer animating it.
  std::string css = "#" + name + "{background-color:" + rgba(view.backgroundColor()) +
                    ";opacity:" + std::to_string(view.alpha()) + ";transition:opacity " +
                    std::to_string(view.alphaTransition()) + "s linear" +
                    ";border-radius:" + std::to_string(view.cornerRadius()) + "px;";
  if (view.borderWidth() > 0) {
    css += "border:" + std::to_string(view.borderWidth()) + "px solid " + rgba(view.borderColor()) +
           ";";
  }
  css += "}\n";
  // Text style goes on the label or button inside the box, so descendant selectors of the box's id
  // carry it.
  if (auto* label = dynamic_cast<UILabel*>(&view)) {
    css += "#" + name + " label{font-size:" + std::to_string(label->fontSize) +
           "px;color:" + rgba(label->textColor) +
           ";font-weight:" + (label->bold ? "bold" : "normal") + ";}\n";
  } else if (auto* button = dynamic_cast<UIButton*>(&view)) {
    css +=
        "#" + name + " button{background:none;border:none;box-shadow:none;padding:0;" +
        "min-height:0;min-width:0;border-radius:0;font-size:" + std::to_string(button->fontSize) +
        "px;color:" + rgba(button->currentTitleColor()) +
        ";font-weight:" + (button->bold ? "bold" : "normal") + ";}\n";
    css += "#" + name + " button label{color:" + rgba(button->currentTitleColor()) + ";}\n";
  }
  return css;
}
}  // namespace

// m_css holds the per-view rules that sync() rebuilds; the fixed rules go in a second provider at
// the same priority.
GtkRenderer::GtkRenderer(GtkWindow* window, std::shared_ptr<UIWindow> root,
                         std::function<void(Size)> resized)
    : m_window(window),
      m_root(std::move(root)),
      m_css(GRef<GtkCssProvider>::adopt(gtk_css_provider_new())) {
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window)),
                                             GTK_STYLE_PROVIDER(m_css.get()),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  m_paintable = GRef<GdkPaintable>::adopt(gtk_widget_paintable_new(GTK_WIDGET(window)));
  // The network-activity indicator lives in the title bar, where a phone shows its status bar.
  GtkWidget* header = gtk_header_bar_new();
  m_activity = activityIndicatorNew();
  gtk_header_bar_pack_end(GTK_HEADER_BAR(header), m_activity);
  gtk_window_set_titlebar(window, header);
  // The smallest window the screen's layout still works in.
  // It opens at the screen's size (the root window's).
  const Rect screen = m_root->frame();
  // The stage gets the least size and the screen's size as its first size. Its callback passes
  // pixel sizes on to `resized` when one was given.
  GtkWidget* stage =
      stageWidgetNew(Size{kMinimumWidth, kMinimumHeight}, Size{screen.width, screen.height},
                     [resized](int w, int h) {
                       if (resized) resized(Size{static_cast<double>(w), static_cast<double>(h)});
                     });
  gtk_window_set_child(window, stage);
  // This reference keeps the stage's box alive; it is the parent of every top-level window's box.
  m_stage = GRef<GtkWidget>(stageWidgetBox(stage));
  m_dialogFocus = std::make_unique<DialogFocus>(window, m_stage.get());
  GRef<GtkCssProvider> fixedCss = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
  compat::loadCss(fixedCss.get(), kFixedCss);
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window)),
                                             GTK_STYLE_PROVIDER(fixedCss.get()),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  // Layout measures text as the labels will draw it.
  GRef<PangoContext> pango(gtk_widget_get_pango_context(GTK_WIDGET(window)));
  UILabel::setTextMeasurer(
      [pango](const std::string& text, double fontSize, bool bold, double maxWidth, bool wrap) {
        return measureText(pango.get(), text, fontSize, bold, maxWidth, wrap);
      });
  // The listener captures this; the destructor clears it before the renderer goes away.
  UIView::setChangeListener([this] { scheduleSync(); });
  // The first widget tree is built here at once instead of waiting for an idle pass.
  sync();
}

// The static listener and measurer are cleared first, since both capture state of this renderer.
// Then each pending idle, tick and after-paint callback holding this is removed.
GtkRenderer::~GtkRenderer() {
  UIView::setChangeListener(nullptr);
  UILabel::setTextMeasurer(nullptr);
  if (m_idle) g_source_remove(m_idle);
  if (m_tick) gtk_widget_remove_tick_callback(GTK_WIDGET(m_window), m_tick);
  if (m_afterPaint) g_signal_handler_disconnect(m_paintClock.get(), m_afterPaint);
  gtk_style_context_remove_provider_for_display(gtk_widget_get_display(GTK_WIDGET(m_window)),
                                                GTK_STYLE_PROVIDER(m_css.get()));
}

void GtkRenderer::scheduleSync() {
  // Many changes before the idle fires make one sync; m_idle stays nonzero while one is queued.
  if (!m_idle) m_idle = g_idle_add(&GtkRenderer::onIdle, this);
}

gboolean GtkRenderer::onIdle(gpointer self) {
  auto* r = static_cast<GtkRenderer*>(self);
  // The id is cleared before syncing, so a change made during sync() queues another pass instead
  // of being lost.
  r->m_idle = 0;
  r->sync();
  return G_SOURCE_REMOVE;
}

gboolean GtkRenderer::onTick(GtkWidget*, GdkFrameClock*, gpointer self) {
  auto* r = static_cast<GtkRenderer*>(self);
  r->sync();
  // The tick goes on while the last sync found an animating view. When it stops, m_tick is cleared
  // so a later sync can add it again.
  if (r->m_animating) return G_SOURCE_CONTINUE;
  r->m_tick = 0;
  return G_SOURCE_REMOVE;
}

// Monotonic milliseconds (CLOCK_MONOTONIC): a process outside compares them with its own
// clock, without the pipe's delay in between.
void GtkRenderer::alertShown() {
  diag("corvamall: alert shown (%.3f ms monotonic)", g_get_monotonic_time() / 1000.0);
  // Only one after-paint handler exists at a time.
  if (m_afterPaint) return;  // the frame already awaited paints this one too
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(m_window));
  if (!clock) return;  // not realised: nothing is painted yet
  // The reference keeps the clock alive until the handler is disconnected, here or in the
  // destructor.
  m_paintClock = GRef<GdkFrameClock>(clock);
  m_afterPaint =
      g_signal_connect(clock, "after-paint", G_CALLBACK(&GtkRenderer::onAfterPaint), this);
}

void GtkRenderer::onAfterPaint(GdkFrameClock* clock, gpointer self) {
  auto* r = static_cast<GtkRenderer*>(self);
  // The handler disconnects on the first paint, so each shown dialog logs once. Zeroing
  // m_afterPaint lets the next alertShown() connect again.
  g_signal_handler_disconnect(clock, std::exchange(r->m_afterPaint, 0));
  r->m_paintClock.reset();
  diag("corvamall: alert drawn (%.3f ms monotonic)", g_get_monotonic_time() / 1000.0);
}

void GtkRenderer::sync() {
  // Mark and sweep: every node starts unseen, nodeFor() marks each view reached, and the loop
  // below drops the rest.
  for (auto& [view, node] : m_nodes) node.seen = false;
  m_dialogs.clear();
  m_dialogNames.clear();
  std::string css;
  m_animating = false;
  // `previous` carries the last top-level box along, so each further window is stacked after it in
  // the stage's box, above the root.
  GtkWidget* previous = syncView(*m_root, m_stage.get(), nullptr, css);
  // Windows above the app's own (an alert's), in level order.
  for (const auto& window : UIApplication::shared().windows()) {
    if (window == m_root) continue;
    previous = syncView(*window, m_stage.get(), previous, css);
  }
  // Animations are played frame by frame while any runs.
  if (m_animating && !m_tick) {
    m_tick =
        gtk_widget_add_tick_callback(GTK_WIDGET(m_window), &GtkRenderer::onTick, this, nullptr);
  }
  // Views that left the tree take their widgets with them.
  for (auto it = m_nodes.begin(); it != m_nodes.end();) {
    if (it->second.seen) {
      ++it;
      continue;
    }
    // Only placed boxes are unparented. Erasing the node then drops the renderer's references to
    // the box and its content widgets.
    if (it->second.parent) gtk_widget_unparent(it->second.box.get());
    it = m_nodes.erase(it);
  }
  m_dialogFocus->update(m_dialogs);
  // A dialog name absent from the last pass counts as newly shown, and one log per pass is enough.
  // Names are never reused, so a dialog whose box was rebuilt counts as new.
  for (const auto& name : m_dialogNames) {
    if (std::find(m_lastDialogNames.begin(), m_lastDialogNames.end(), name) ==
        m_lastDialogNames.end()) {
      alertShown();
      break;
    }
  }
  m_lastDialogNames = m_dialogNames;
  bool busy = UIApplication::shared().networkActivityIndicatorVisible();
  activityIndicatorSetSpinning(m_activity, busy);
  // The provider is reloaded only when the gathered rules differ from those last loaded.
  if (css != m_lastCss) {
    compat::loadCss(m_css.get(), css.c_str());
    m_lastCss = std::move(css);
  }
}

// Each view is brought up to date in a set order: node, box size and state, position, CSS,
// accessibility, content, and then its subviews. The view's box is returned so the caller can
// place the next sibling after it.
GtkWidget* GtkRenderer::syncView(UIView& view, GtkWidget* parentBox, GtkWidget* previousSibling,
                                 std::string& css) {
  Node& node = nodeFor(view);
  if (view.isAnimating()) m_animating = true;
  const Rect f = view.presentationFrame();
  updateBox(node, view, f);
  if (parentBox) placeBox(node, view, f, parentBox, previousSibling);
  css += cssFor(node.name, view);
  updateAccessibility(node, view);
  updateContent(node, view);

  // A scroll view's subviews go into the fixed inside its scrolled window; other views' subviews
  // go into the box itself.
  GtkWidget* childBox = node.scrollBox ? node.scrollBox.get() : node.box.get();
  // The first subview follows the content widget, or else the tap button, or else comes first
  // (null). This keeps content and the tap button below the subviews.
  GtkWidget* previous = node.content && !node.scrollBox ? node.content.get() : node.tapButton.get();
  for (const auto& child : view.subviews()) {
    previous = syncView(*child, childBox, previous, css);
  }
  return node.box.get();
}

// Nodes are keyed by address. A node is rebuilt when it is new, when its weak view has expired
// (the address now belongs to another view), or when the role changed.
GtkRenderer::Node& GtkRenderer::nodeFor(UIView& view) {
  auto [it, inserted] = m_nodes.try_emplace(&view);
  Node& node = it->second;
  if (inserted || node.view.expired() || node.role != view.accessibilityRole) {
    // GTK fixes a widget's role when it is made: another role is another box.
    if (!inserted && node.parent && node.box) gtk_widget_unparent(node.box.get());
    makeBox(node, view);
  }
  node.seen = true;
  return node;
}

void GtkRenderer::updateBox(Node& node, UIView& view, Rect f) {
  GtkWidget* box = node.box.get();
  gtk_widget_set_size_request(box, px(std::max(0.0, f.width)), px(std::max(0.0, f.height)));
  gtk_widget_set_visible(box, !view.isHidden());
  gtk_widget_set_overflow(box, view.clipsToBounds ? GTK_OVERFLOW_HIDDEN : GTK_OVERFLOW_VISIBLE);
  // Visible alert dialogs are gathered for DialogFocus and for the shown-log in sync().
  if (view.accessibilityRole == UIAccessibilityRole::AlertDialog && !view.isHidden()) {
    m_dialogs.push_back(box);
    m_dialogNames.push_back(node.name);
  }
  // The flag keeps the click gesture to one per box across syncs.
  if (!view.gestureRecognizers().empty() && !node.tapHandler) {
    node.tapHandler = true;
    GtkGesture* click = gtk_gesture_click_new();
    g_signal_connect_data(click, "released", G_CALLBACK(onViewTapped),
                          new std::weak_ptr<UIView>(view.weak_from_this()), deleteWeak,
                          GConnectFlags(0));
    gtk_widget_add_controller(box, GTK_EVENT_CONTROLLER(click));
  }
  // A box that cannot be targeted is skipped by picking together with its children, so the whole
  // subtree ignores the pointer.
  gtk_widget_set_can_target(box, view.userInteractionEnabled);
}

void GtkRenderer::placeBox(Node& node, UIView& view, Rect f, GtkWidget* parentBox,
                           GtkWidget* previousSibling) {
  GtkWidget* box = node.box.get();
  // The box moves to another parent when the view has moved in the tree.
  if (node.parent != parentBox) {
    if (node.parent) gtk_widget_unparent(box);
    gtk_fixed_put(GTK_FIXED(parentBox), box, f.x, f.y);
    node.parent = parentBox;
  }
  double scale = view.presentationScale();
  // A child transform takes the place of the fixed's position, so a scaled view is placed wholly
  // by the transform. gtk_fixed_move sets a plain translation again once the scale is back at 1.
  if (scale != 1) {
    GskTransform* t = scaledAboutCentre(f, scale);
    gtk_fixed_set_child_transform(GTK_FIXED(parentBox), box, t);
    gsk_transform_unref(t);
  } else {
    gtk_fixed_move(GTK_FIXED(parentBox), box, f.x, f.y);
  }
  // The box is reordered only when out of place. It goes right after previousSibling, or first
  // when that is null.
  if (gtk_widget_get_prev_sibling(box) != previousSibling) {
    gtk_widget_insert_after(box, parentBox, previousSibling);
  }
}

void GtkRenderer::makeBox(Node& node, UIView& view) {
  // The reset drops the old widgets, image keys, accessible keys and the tap-handler flag, so all
  // of them are rebuilt for the new box.
  node = Node{};
  node.view = view.weak_from_this();
  node.role = view.accessibilityRole;
  // accessible-role can be set only at construction, hence g_object_new rather than gtk_fixed_new.
  node.box = GRef<GtkWidget>(GTK_WIDGET(g_object_new(
      GTK_TYPE_FIXED, "accessible-role", accessibleRoleFor(view.accessibilityRole), nullptr)));
  // Names run v1, v2 and so on, and are never reused, so CSS ids and dialog names never match a
  // removed box.
  node.name = "v" + std::to_string(++m_counter);
  gtk_widget_set_name(node.box.get(), node.name.c_str());
  // Hidden overflow is only the starting value; updateBox() sets each view's clipping on every
  // pass.
  gtk_widget_set_overflow(node.box.get(), GTK_OVERFLOW_HIDDEN);
  if (view.accessibilityRole == UIAccessibilityRole::AlertDialog) {
    attachDialogKeys(node.box.get(), view.shared_from_this());
  }
}

void GtkRenderer::updateAccessibility(Node& node, UIView& view) {
  GtkWidget* box = node.box.get();
  if (view.accessibilityRole != UIAccessibilityRole::Automatic) {
    // The announcement is made only while the box's accessible key is still empty, as on its first
    // pass.
    const bool first = node.accessibleKey.empty();
    describeAccessible(box, view, "", node.accessibleKey);
    // A passing message is read out as it appears.
    if (first && view.accessibilityRole == UIAccessibilityRole::Alert) {
      announceAccessible(box, view.accessibilityLabel);
    }
  }
  // A view that takes taps is a button to the keyboard and to assistive technology.
  if (view.gestureRecognizers().empty() || dynamic_cast<UIButton*>(&view)) return;
  Rect f = view.frame();
  if (!node.tapButton) {
    node.tapButton = GRef<GtkWidget>(gtk_button_new());
    gtk_widget_add_css_class(node.tapButton.get(), "corva-tap");
    gtk_widget_add_css_class(node.tapButton.get(), "corva-button");
    // Pointer taps reach only the box's gesture, so a tap activates the view once and not twice.
    gtk_widget_set_can_target(node.tapButton.get(), FALSE);  // taps go to the box's gesture
    g_signal_connect_data(node.tapButton.get(), "clicked", G_CALLBACK(onButtonClicked),
                          new std::weak_ptr<UIView>(view.weak_from_this()), deleteWeak,
                          GConnectFlags(0));
    gtk_fixed_put(GTK_FIXED(box), node.tapButton.get(), 0, 0);
  }
  gtk_widget_set_size_request(node.tapButton.get(), px(f.width), px(f.height));
  gtk_widget_set_sensitive(node.tapButton.get(), view.userInteractionEnabled);
  // The tap button is kept as the box's first child, below the content and the subviews.
  if (gtk_widget_get_prev_sibling(node.tapButton.get()) != nullptr) {
    gtk_widget_insert_after(node.tapButton.get(), box, nullptr);
  }
  describeAccessible(node.tapButton.get(), view, "", node.contentAccessibleKey);
}

int GtkRenderer::devicePixels(double points) const {
  // Points are rounded before scaling by the integer factor: 100.4 points at scale 2 gives 200
  // pixels.
  return px(points) * gtk_widget_get_scale_factor(GTK_WIDGET(m_window));
}

void GtkRenderer::updateContent(Node& node, UIView& view) {
  Rect f = view.frame();
  GtkWidget* content = nullptr;
  // A view's native widget is used as it is; the node only takes a reference to it.
  if (void* native = view.nativeWidget()) {
    content = static_cast<GtkWidget*>(native);
    if (node.content.get() != content) node.content = GRef<GtkWidget>(content);
  } else if (auto* label = dynamic_cast<UILabel*>(&view)) {
    if (!node.content) {
      node.content = GRef<GtkWidget>(gtk_label_new(nullptr));
      gtk_label_set_wrap_mode(GTK_LABEL(node.content.get()), PANGO_WRAP_WORD_CHAR);
    }
    content = node.content.get();
    GtkLabel* l = GTK_LABEL(content);
    // The text is compared first, so an unchanged label is not reset on every sync.
    if (label->text() != gtk_label_get_text(l)) gtk_label_set_text(l, label->text().c_str());
    // Only numberOfLines == 1 stays on one line; any other value wraps, with the line count not
    // enforced here.
    gtk_label_set_wrap(l, label->numberOfLines != 1);
    // Left maps to 0, Center to 0.5, and any other alignment to 1.
    float x = label->textAlignment == TextAlignment::Left     ? 0.0f
              : label->textAlignment == TextAlignment::Center ? 0.5f
                                                              : 1.0f;
    gtk_label_set_xalign(l, x);
    gtk_label_set_justify(
        l, label->textAlignment == TextAlignment::Center ? GTK_JUSTIFY_CENTER : GTK_JUSTIFY_LEFT);
  } else if (auto* scroll = dynamic_cast<UIScrollView*>(&view)) {
    if (!node.content) {
      node.content = GRef<GtkWidget>(gtk_scrolled_window_new());
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(node.content.get()), GTK_POLICY_NEVER,
                                     GTK_POLICY_AUTOMATIC);
      node.scrollBox = GRef<GtkWidget>(gtk_fixed_new());
      gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(node.content.get()), node.scrollBox.get());
    }
    content = node.content.get();
    // The inner fixed asks for the content size, and the scrolled window scrolls it vertically
    // only.
    gtk_widget_set_size_request(node.scrollBox.get(), px(scroll->contentSize.width),
                                px(scroll->contentSize.height));
  } else if (auto* button = dynamic_cast<UIButton*>(&view);
             button && (button->currentImage() || button->currentBackgroundImage())) {
    updateImageButton(node, *button);
    content = node.content.get();
  } else if (auto* button = dynamic_cast<UIButton*>(&view)) {
    if (!node.content) {
      node.content = GRef<GtkWidget>(gtk_button_new());
      g_signal_connect_data(node.content.get(), "clicked", G_CALLBACK(onButtonClicked),
                            new std::weak_ptr<UIView>(view.weak_from_this()), deleteWeak,
                            GConnectFlags(0));
    }
    content = node.content.get();
    const char* current = gtk_button_get_label(GTK_BUTTON(content));
    // gtk_button_get_label gives null for a button without a label, which must not be compared as
    // a string.
    if (!current || button->title() != current) {
      gtk_button_set_label(GTK_BUTTON(content), button->title().c_str());
    }
    gtk_widget_set_sensitive(content, button->enabled);
  } else if (auto* imageView = dynamic_cast<UIImageView*>(&view)) {
    if (!node.content) node.content = GRef<GtkWidget>(newPicture());
    content = node.content.get();
    setPicture(GTK_PICTURE(content), imageView->image(), devicePixels(f.width),
               devicePixels(f.height), node.imageKey);
  } else if (auto* spinner = dynamic_cast<UIActivityIndicatorView*>(&view)) {
    if (!node.content) node.content = GRef<GtkWidget>(activityIndicatorNew());
    content = node.content.get();
    activityIndicatorSetSpinning(content, spinner->isAnimating());
  }
  if (!content) return;
  gtk_widget_set_size_request(content, px(f.width), px(f.height));
  // Content parented elsewhere, such as a native widget moved between views, is taken out and put
  // into this box.
  if (gtk_widget_get_parent(content) != node.box.get()) {
    if (gtk_widget_get_parent(content)) gtk_widget_unparent(content);
    gtk_fixed_put(GTK_FIXED(node.box.get()), content, 0, 0);
  }
  // Above the tap button, when there is one, below the subviews.
  GtkWidget* below = node.tapButton.get();
  // Content sits right after the tap button, or first when there is none.
  if (gtk_widget_get_prev_sibling(content) != below) {
    gtk_widget_insert_after(content, node.box.get(), below);
  }
  if (auto* button = dynamic_cast<UIButton*>(&view)) {
    gtk_widget_add_css_class(content, "corva-button");
    // A button that does nothing (the more panel's arrow) is a picture to the keyboard.
    gtk_widget_set_focusable(content, button->action != nullptr);
    describeAccessible(content, *button, button->title(), node.contentAccessibleKey);
  }
}

// A GtkButton holding a fixed with a background picture, an image picture and a label is built
// once. Every sync then lays these out at the frames from the button's own layoutSubviews().
void GtkRenderer::updateImageButton(Node& node, UIButton& button) {
  if (!node.buttonBox) {
    node.content = GRef<GtkWidget>(gtk_button_new());
    g_signal_connect_data(node.content.get(), "clicked", G_CALLBACK(onButtonClicked),
                          new std::weak_ptr<UIView>(button.weak_from_this()), deleteWeak,
                          GConnectFlags(0));
    node.buttonBox = GRef<GtkWidget>(gtk_fixed_new());
    node.buttonBackground = GRef<GtkWidget>(newPicture());
    node.buttonImage = GRef<GtkWidget>(newPicture());
    node.buttonLabel = GRef<GtkWidget>(gtk_label_new(nullptr));
    gtk_label_set_ellipsize(GTK_LABEL(node.buttonLabel.get()), PANGO_ELLIPSIZE_END);
    gtk_widget_set_can_target(node.buttonLabel.get(), FALSE);
    gtk_button_set_child(GTK_BUTTON(node.content.get()), node.buttonBox.get());
  }
  gtk_widget_set_sensitive(node.content.get(), button.enabled);
  Rect b = button.bounds();
  // layoutSubviews() fills imageViewFrame and titleLabelFrame, which are read below.
  button.layoutSubviews();
  GtkWidget* inner = node.buttonBox.get();
  gtk_widget_set_size_request(inner, px(b.width), px(b.height));
  const UIImage* background = button.currentBackgroundImage();
  gtk_widget_set_visible(node.buttonBackground.get(), background != nullptr);
  if (background)
    setPicture(GTK_PICTURE(node.buttonBackground.get()), *background, devicePixels(b.width),
               devicePixels(b.height), node.backgroundKey);
  // The background covers the button's bounds and is placed even while hidden.
  place(inner, node.buttonBackground.get(), b);
  const UIImage* image = button.currentImage();
  gtk_widget_set_visible(node.buttonImage.get(), image != nullptr);
  if (image) {
    setPicture(GTK_PICTURE(node.buttonImage.get()), *image,
               devicePixels(button.imageViewFrame.width),
               devicePixels(button.imageViewFrame.height), node.imageKey);
    place(inner, node.buttonImage.get(), button.imageViewFrame);
  }
  GtkLabel* label = GTK_LABEL(node.buttonLabel.get());
  if (button.title() != gtk_label_get_text(label))
    gtk_label_set_text(label, button.title().c_str());
  // An empty title hides the label while keeping its widget.
  gtk_widget_set_visible(node.buttonLabel.get(), !button.title().empty());
  place(inner, node.buttonLabel.get(), button.titleLabelFrame);
}

}  // namespace corva
