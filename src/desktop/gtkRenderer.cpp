#include "desktop/gtkRenderer.h"

#include <cstdio>

#include "platform/log.h"
#include "ui/uiApplication.h"

namespace corva {

namespace {
std::string rgba(const Color& c) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%.3f)", static_cast<int>(c.r * 255),
                static_cast<int>(c.g * 255), static_cast<int>(c.b * 255), c.a);
  return buf;
}

int px(double points) { return static_cast<int>(points + 0.5); }

void onButtonClicked(GtkButton*, gpointer data) {
  auto* weak = static_cast<std::weak_ptr<UIView>*>(data);
  if (auto view = weak->lock()) {
    if (auto* button = dynamic_cast<UIButton*>(view.get())) button->sendAction();
  }
}

void deleteWeak(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<UIView>*>(data); }
}  // namespace

GtkRenderer::GtkRenderer(GtkWindow* window, std::shared_ptr<UIWindow> root)
    : m_window(window),
      m_root(std::move(root)),
      m_css(GRef<GtkCssProvider>::adopt(gtk_css_provider_new())) {
  gtk_style_context_add_provider_for_display(gtk_widget_get_display(GTK_WIDGET(window)),
                                             GTK_STYLE_PROVIDER(m_css.get()),
                                             GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  m_paintable = GRef<GdkPaintable>::adopt(gtk_widget_paintable_new(GTK_WIDGET(window)));
  // The network-activity indicator lives in the title bar, where a phone shows its status bar.
  GtkWidget* header = gtk_header_bar_new();
  m_activity = gtk_spinner_new();
  gtk_header_bar_pack_end(GTK_HEADER_BAR(header), m_activity);
  gtk_window_set_titlebar(window, header);
  UIView::setChangeListener([this] { scheduleSync(); });
  sync();
}

GtkRenderer::~GtkRenderer() {
  UIView::setChangeListener(nullptr);
  if (m_idle) g_source_remove(m_idle);
  gtk_style_context_remove_provider_for_display(gtk_widget_get_display(GTK_WIDGET(m_window)),
                                                GTK_STYLE_PROVIDER(m_css.get()));
}

void GtkRenderer::scheduleSync() {
  if (!m_idle) m_idle = g_idle_add(&GtkRenderer::onIdle, this);
}

gboolean GtkRenderer::onIdle(gpointer self) {
  auto* r = static_cast<GtkRenderer*>(self);
  r->m_idle = 0;
  r->sync();
  return G_SOURCE_REMOVE;
}

void GtkRenderer::sync() {
  for (auto& [view, node] : m_nodes) node.seen = false;
  std::string css;
  GtkWidget* top = syncView(*m_root, nullptr, nullptr, css);
  if (gtk_window_get_child(m_window) != top) gtk_window_set_child(m_window, top);
  // Views that left the tree take their widgets with them.
  for (auto it = m_nodes.begin(); it != m_nodes.end();) {
    if (it->second.seen) {
      ++it;
      continue;
    }
    if (it->second.parent) gtk_widget_unparent(it->second.box.get());
    it = m_nodes.erase(it);
  }
  bool busy = UIApplication::shared().networkActivityIndicatorVisible();
  gtk_spinner_set_spinning(GTK_SPINNER(m_activity), busy);
  gtk_widget_set_visible(m_activity, busy);
  if (css != m_lastCss) {
    gtk_css_provider_load_from_data(m_css.get(), css.c_str(), static_cast<gssize>(css.size()));
    m_lastCss = std::move(css);
  }
}

GtkWidget* GtkRenderer::syncView(UIView& view, GtkWidget* parentBox, GtkWidget* previousSibling,
                                 std::string& css) {
  auto [it, inserted] = m_nodes.try_emplace(&view);
  Node& node = it->second;
  if (inserted || node.view.expired()) {
    node = Node{};
    node.view = view.weak_from_this();
    node.box = GRef<GtkWidget>(gtk_fixed_new());
    node.name = "v" + std::to_string(++m_counter);
    gtk_widget_set_name(node.box.get(), node.name.c_str());
    gtk_widget_set_overflow(node.box.get(), GTK_OVERFLOW_HIDDEN);
  }
  node.seen = true;
  GtkWidget* box = node.box.get();
  Rect f = view.frame();
  gtk_widget_set_size_request(box, px(f.width), px(f.height));
  gtk_widget_set_visible(box, !view.isHidden());
  gtk_widget_set_can_target(box, view.userInteractionEnabled);

  if (parentBox) {
    if (node.parent != parentBox) {
      if (node.parent) gtk_widget_unparent(box);
      gtk_fixed_put(GTK_FIXED(parentBox), box, f.x, f.y);
      node.parent = parentBox;
    }
    gtk_fixed_move(GTK_FIXED(parentBox), box, f.x, f.y);
    if (gtk_widget_get_prev_sibling(box) != previousSibling) {
      gtk_widget_insert_after(box, parentBox, previousSibling);
    }
  }

  css += "#" + node.name + "{background-color:" + rgba(view.backgroundColor()) +
         ";opacity:" + std::to_string(view.alpha()) + ";transition:opacity " +
         std::to_string(view.alphaTransition()) + "s linear" +
         ";border-radius:" + std::to_string(view.cornerRadius()) + "px;";
  if (view.borderWidth() > 0) {
    css += "border:" + std::to_string(view.borderWidth()) + "px solid " + rgba(view.borderColor()) +
           ";";
  }
  css += "}\n";
  if (auto* label = dynamic_cast<UILabel*>(&view)) {
    css += "#" + node.name + " label{font-size:" + std::to_string(label->fontSize) +
           "px;color:" + rgba(label->textColor) +
           ";font-weight:" + (label->bold ? "bold" : "normal") + ";}\n";
  } else if (auto* button = dynamic_cast<UIButton*>(&view)) {
    css += "#" + node.name + " button{background:none;border:none;box-shadow:none;padding:0;" +
           "min-height:0;border-radius:0;font-size:" + std::to_string(button->fontSize) +
           "px;color:" + rgba(button->titleColor) +
           ";font-weight:" + (button->bold ? "bold" : "normal") + ";}\n";
  }
  updateContent(node, view);

  GtkWidget* previous = node.content ? node.content.get() : nullptr;
  for (const auto& child : view.subviews()) {
    previous = syncView(*child, box, previous, css);
  }
  return box;
}

void GtkRenderer::updateContent(Node& node, UIView& view) {
  Rect f = view.frame();
  GtkWidget* content = nullptr;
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
    if (label->text() != gtk_label_get_text(l)) gtk_label_set_text(l, label->text().c_str());
    gtk_label_set_wrap(l, label->numberOfLines != 1);
    float x = label->textAlignment == TextAlignment::Left     ? 0.0f
              : label->textAlignment == TextAlignment::Center ? 0.5f
                                                              : 1.0f;
    gtk_label_set_xalign(l, x);
    gtk_label_set_justify(
        l, label->textAlignment == TextAlignment::Center ? GTK_JUSTIFY_CENTER : GTK_JUSTIFY_LEFT);
  } else if (auto* button = dynamic_cast<UIButton*>(&view)) {
    if (!node.content) {
      node.content = GRef<GtkWidget>(gtk_button_new());
      g_signal_connect_data(node.content.get(), "clicked", G_CALLBACK(onButtonClicked),
                            new std::weak_ptr<UIView>(view.weak_from_this()), deleteWeak,
                            GConnectFlags(0));
    }
    content = node.content.get();
    const char* current = gtk_button_get_label(GTK_BUTTON(content));
    if (!current || button->title() != current) {
      gtk_button_set_label(GTK_BUTTON(content), button->title().c_str());
    }
    gtk_widget_set_sensitive(content, button->enabled);
  } else if (auto* imageView = dynamic_cast<UIImageView*>(&view)) {
    if (!node.content) {
      node.content = GRef<GtkWidget>(gtk_picture_new());
      gtk_picture_set_content_fit(GTK_PICTURE(node.content.get()), GTK_CONTENT_FIT_FILL);
    }
    content = node.content.get();
    const UIImage& image = imageView->image();
    std::string key = image.path.empty()
                          ? "data:" + std::to_string(image.data.size()) + ":" +
                                std::to_string(reinterpret_cast<uintptr_t>(image.data.data()))
                          : image.path;
    if (key != node.imageKey) {
      node.imageKey = key;
      if (!image.path.empty()) {
        gtk_picture_set_filename(GTK_PICTURE(content), image.path.c_str());
      } else if (!image.data.empty()) {
        GBytesPtr bytes(g_bytes_new(image.data.data(), image.data.size()));
        GErrorPtr error;
        auto texture =
            GRef<GdkTexture>::adopt(gdk_texture_new_from_bytes(bytes.get(), GErrorOut(error)));
        if (texture) {
          gtk_picture_set_paintable(GTK_PICTURE(content), GDK_PAINTABLE(texture.get()));
        } else {
          diag(">>>>>> GtkRenderer - image not drawable: %s", error ? error->message : "?");
          gtk_picture_set_paintable(GTK_PICTURE(content), nullptr);
        }
      } else {
        gtk_picture_set_paintable(GTK_PICTURE(content), nullptr);
      }
    }
  } else if (auto* spinner = dynamic_cast<UIActivityIndicatorView*>(&view)) {
    if (!node.content) node.content = GRef<GtkWidget>(gtk_spinner_new());
    content = node.content.get();
    gtk_spinner_set_spinning(GTK_SPINNER(content), spinner->isAnimating());
    gtk_widget_set_visible(content, spinner->isAnimating());
  }
  if (!content) return;
  gtk_widget_set_size_request(content, px(f.width), px(f.height));
  if (gtk_widget_get_parent(content) != node.box.get()) {
    if (gtk_widget_get_parent(content)) gtk_widget_unparent(content);
    gtk_fixed_put(GTK_FIXED(node.box.get()), content, 0, 0);
  }
  if (gtk_widget_get_prev_sibling(content) != nullptr) {
    gtk_widget_insert_after(content, node.box.get(), nullptr);
  }
}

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
  struct NodeDeleter {
    void operator()(GskRenderNode* n) const { gsk_render_node_unref(n); }
  };
  std::unique_ptr<GskRenderNode, NodeDeleter> node(gtk_snapshot_free_to_node(snapshot));
  if (!node) return "the window has not been drawn yet";
  GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(m_window));
  graphene_rect_t viewport = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(w), static_cast<float>(h));
  GRef<GdkTexture> texture =
      GRef<GdkTexture>::adopt(gsk_renderer_render_texture(renderer, node.get(), &viewport));
  bool ok = texture && gdk_texture_save_to_png(texture.get(), path.c_str());
  return ok ? "" : "could not write " + path;
}

}  // namespace corva
