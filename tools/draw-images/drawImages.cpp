// Draws the app's packaged menu and alert images at 1x and 2x into a folder:
//   draw-images OUTDIR
// Built and run by scripts/draw-images; the PNGs are committed under resources/.
#include <cairo.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

// A colour with channels in 0..1, as cairo expects.
struct Rgb {
  double r, g, b;
};
// Scales 0–255 components into 0..1; for example, 230 becomes 230/255 ≈ 0.902.
Rgb rgb(int r, int g, int b) { return {r / 255.0, g / 255.0, b / 255.0}; }
// kBrand marks on and selected states, the arrow and the logo disc. kGrey is for off tabs and
// unselected services. kDark is for off panel text and most quick icons.
const Rgb kBrand = rgb(230, 98, 94);
const Rgb kGrey = rgb(147, 146, 147);
const Rgb kDark = rgb(109, 86, 91);
const Rgb kWhite = rgb(255, 255, 255);

// Sets the colour, with optional alpha; later strokes, fills and text use it until it is changed.
void source(cairo_t* cr, Rgb c, double a = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }

// Draws s centred horizontally on cx with its top at y. The layout is measured first, then the pen
// moves left by half its pixel width.
void text(cairo_t* cr, const std::string& s, double cx, double y, double size, Rgb c,
          bool bold = true) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  std::string font = std::string("NanumSquareRound ") + (bold ? "Bold " : "") +
                     std::to_string(static_cast<int>(size)) + "px";
  PangoFontDescription* desc = pango_font_description_from_string(font.c_str());
  pango_layout_set_font_description(layout, desc);
  pango_layout_set_text(layout, s.c_str(), -1);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  source(cr, c);
  cairo_move_to(cr, cx - w / 2.0, y);
  pango_cairo_show_layout(cr, layout);
  pango_font_description_free(desc);
  g_object_unref(layout);
}

// Writes name.png (1x) and name@2x.png, drawing in points.
void image(const std::string& dir, const std::string& name, int w, int h,
           const std::function<void(cairo_t*)>& draw) {
  for (int scale : {1, 2}) {
    // New ARGB32 image surfaces start fully transparent, so images that never paint a background
    // keep a transparent one.
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * scale, h * scale);
    cairo_t* cr = cairo_create(s);
    cairo_scale(cr, scale, scale);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    draw(cr);
    // The context is destroyed before writing; the surface stays alive until it is destroyed
    // below.
    cairo_destroy(cr);
    std::string path = dir + "/" + name + (scale == 2 ? "@2x.png" : ".png");
    if (cairo_surface_write_to_png(s, path.c_str()) != CAIRO_STATUS_SUCCESS) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
    }
    cairo_surface_destroy(s);
  }
}

// Icons in a 22-point box at (x, y), stroked in the current source.
void icon(cairo_t* cr, const std::string& kind, double x, double y) {
  cairo_save(cr);
  cairo_translate(cr, x, y);
  cairo_set_line_width(cr, 1.8);
  if (kind == "home") {
    cairo_move_to(cr, 2, 11);
    cairo_line_to(cr, 11, 3);
    cairo_line_to(cr, 20, 11);
    cairo_move_to(cr, 5, 9);
    cairo_line_to(cr, 5, 20);
    cairo_line_to(cr, 17, 20);
    cairo_line_to(cr, 17, 9);
    cairo_rectangle(cr, 9, 14, 4, 6);
  } else if (kind == "grid") {
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) cairo_rectangle(cr, 3 + i * 9, 3 + j * 9, 7, 7);
  } else if (kind == "cart") {
    cairo_move_to(cr, 1, 4);
    cairo_line_to(cr, 5, 4);
    cairo_line_to(cr, 8, 15);
    cairo_line_to(cr, 18, 15);
    cairo_line_to(cr, 20, 7);
    cairo_line_to(cr, 6, 7);
    // new_sub_path stops cairo from joining the arc to the previous point with a straight line.
    cairo_new_sub_path(cr);
    cairo_arc(cr, 9, 19, 1.6, 0, 2 * M_PI);
    cairo_new_sub_path(cr);
    cairo_arc(cr, 17, 19, 1.6, 0, 2 * M_PI);
  } else if (kind == "list") {
    cairo_rectangle(cr, 4, 2, 14, 18);
    for (int i = 0; i < 3; ++i) {
      cairo_move_to(cr, 7, 7 + i * 4);
      cairo_line_to(cr, 15, 7 + i * 4);
    }
  } else if (kind == "person") {
    cairo_new_sub_path(cr);
    cairo_arc(cr, 11, 7, 4, 0, 2 * M_PI);
    cairo_move_to(cr, 3, 20);
    cairo_curve_to(cr, 3, 12, 19, 12, 19, 20);
  } else if (kind == "coupon") {
    cairo_rectangle(cr, 2, 5, 18, 12);
    cairo_move_to(cr, 14, 5);
    cairo_line_to(cr, 14, 17);
    cairo_move_to(cr, 6, 11);
    cairo_line_to(cr, 10, 11);
  } else if (kind == "ticket") {
    cairo_move_to(cr, 2, 5);
    cairo_line_to(cr, 20, 5);
    cairo_line_to(cr, 20, 9);
    // Going the negative way from −π/2 to π/2 passes through π, so the arc cuts a half-circle
    // notch into the right edge, reaching in to x = 18.
    cairo_arc_negative(cr, 20, 11, 2, -M_PI / 2, M_PI / 2);
    cairo_line_to(cr, 20, 17);
    cairo_line_to(cr, 2, 17);
    cairo_line_to(cr, 2, 13);
    // The same on the left edge, passing through angle 0, so the notch reaches in to x = 4 before
    // close_path ends at (2, 5).
    cairo_arc_negative(cr, 2, 11, 2, M_PI / 2, -M_PI / 2);
    cairo_close_path(cr);
  } else if (kind == "move") {
    cairo_move_to(cr, 3, 8);
    cairo_line_to(cr, 19, 8);
    cairo_line_to(cr, 15, 4);
    cairo_move_to(cr, 19, 14);
    cairo_line_to(cr, 3, 14);
    cairo_line_to(cr, 7, 18);
  } else if (kind == "online") {
    cairo_rectangle(cr, 2, 3, 18, 12);
    cairo_move_to(cr, 7, 20);
    cairo_line_to(cr, 15, 20);
    cairo_move_to(cr, 11, 15);
    cairo_line_to(cr, 11, 20);
  } else if (kind == "store") {
    cairo_move_to(cr, 2, 8);
    cairo_line_to(cr, 4, 3);
    cairo_line_to(cr, 18, 3);
    cairo_line_to(cr, 20, 8);
    cairo_close_path(cr);
    cairo_rectangle(cr, 4, 8, 14, 12);
    cairo_rectangle(cr, 9, 13, 4, 7);
  } else if (kind == "gift") {
    cairo_rectangle(cr, 3, 8, 16, 12);
    cairo_rectangle(cr, 2, 5, 18, 3);
    cairo_move_to(cr, 11, 5);
    cairo_line_to(cr, 11, 20);
    cairo_move_to(cr, 11, 5);
    // The two curves are the bow's loops, each starting and ending at the ribbon's top, (11, 5).
    cairo_curve_to(cr, 7, 0, 4, 4, 11, 5);
    cairo_curve_to(cr, 18, 4, 15, 0, 11, 5);
  }
  cairo_stroke(cr);
  cairo_restore(cr);
}

// Strokes an X whose arms reach r from the centre in each direction, so r = 4.5 spans 9 points.
void cross(cairo_t* cr, double cx, double cy, double r) {
  cairo_move_to(cr, cx - r, cy - r);
  cairo_line_to(cr, cx + r, cy + r);
  cairo_move_to(cr, cx + r, cy - r);
  cairo_line_to(cr, cx - r, cy + r);
  cairo_stroke(cr);
}

}  // namespace

int main(int argc, char** argv) {
  // Exits with 2 on wrong arguments; otherwise the program returns 0 even when some PNG writes
  // failed.
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw-images OUTDIR\n");
    return 2;
  }
  std::string dir = argv[1];

  // The container's tab bar: five buttons, 75 × 49, icon and name, off grey and on red.
  const char* tabs[] = {"홈", "카테고리", "장바구니", "주문내역", "마이페이지"};
  const char* tabIcons[] = {"home", "grid", "cart", "list", "person"};
  // Ten images, tabBarImage1Off through tabBarImage5On. The 22-point icon starts at x 26.5, so its
  // centre is 26.5 + 11 = 37.5, the same centre the label uses.
  for (int i = 0; i < 5; ++i) {
    for (bool on : {false, true}) {
      image(dir, "tabBarImage" + std::to_string(i + 1) + (on ? "On" : "Off"), 75, 49,
            [&](cairo_t* cr) {
              source(cr, kWhite);
              cairo_paint(cr);
              Rgb c = on ? kBrand : kGrey;
              source(cr, c);
              icon(cr, tabIcons[i], 26.5, 5);
              text(cr, tabs[i], 37.5, 31, 10, c);
            });
    }
  }
  // The more panel: six 115 × 40 buttons and the 115 × 10 arrow strip.
  const char* more[] = {"MY코르바", "장바구니", "주문내역", "쿠폰존", "고객센터", "모바일DM"};
  // Twelve images, s_tab_m_1_off through s_tab_m_6_on. On is a red fill with white text, off a
  // white fill with dark text, and both get a 1-point divider on the bottom row at y 39.
  for (int j = 0; j < 6; ++j) {
    for (bool on : {false, true}) {
      image(dir, "s_tab_m_" + std::to_string(j + 1) + (on ? "_on" : "_off"), 115, 40,
            [&](cairo_t* cr) {
              source(cr, on ? kBrand : kWhite);
              cairo_paint(cr);
              source(cr, rgb(220, 214, 210));
              cairo_rectangle(cr, 0, 39, 115, 1);
              cairo_fill(cr);
              text(cr, more[j], 57.5, 12, 13, on ? kWhite : kDark);
            });
    }
  }
  // A red triangle pointing down, spanning x 90–100, with its tip at (95, 8).
  image(dir, "s_tab_m_arrow", 115, 10, [](cairo_t* cr) {
    source(cr, kWhite);
    cairo_paint(cr);
    source(cr, kBrand);
    cairo_move_to(cr, 90, 0);
    cairo_line_to(cr, 100, 0);
    cairo_line_to(cr, 95, 8);
    cairo_close_path(cr);
    cairo_fill(cr);
  });

  // The quick bar's icons: 30 × 34, the glyph in the upper part so the title fits below.
  const char* quick[][2] = {{"btn_quick_home", "home"},
                            {"btn_quick_cart", "cart"},
                            {"btn_quick_coupon", "coupon"},
                            {"btn_quick_exchange", "ticket"},
                            {"btn_quick_servicemove", "move"}};
  // Quick icons paint no background, so they stay transparent. Only the servicemove icon is white;
  // the others are dark.
  for (auto& q : quick) {
    bool last = std::string(q[0]) == "btn_quick_servicemove";
    image(dir, q[0], 30, 34, [&](cairo_t* cr) {
      source(cr, last ? kWhite : kDark);
      // At x 4 the 22-point box is centred in the 30-point width (4 + 11 = 15) and sits at the
      // top.
      icon(cr, q[1], 4, 1);
    });
  }
  // The sub-menu's choices: 40 × 60, the glyph in a circle above the title.
  const char* service[][2] = {{"btn_service_online", "online"},
                              {"btn_service_osd", "store"},
                              {"btn_service_communication", "gift"}};
  // Each service glyph gets a plain image and a _selected image: white when selected, grey
  // otherwise.
  for (auto& s : service) {
    for (bool selected : {false, true}) {
      image(dir, std::string(s[0]) + (selected ? "_selected" : ""), 40, 60, [&](cairo_t* cr) {
        Rgb c = selected ? kWhite : kGrey;
        source(cr, c);
        cairo_set_line_width(cr, 1.5);
        // A ring of radius 17 centred at (20, 18), stroked at 1.5. The icon at (9, 7) shares that
        // centre, since 9 + 11 = 20 and 7 + 11 = 18, and icon strokes it at its own 1.8.
        cairo_arc(cr, 20, 18, 17, 0, 2 * M_PI);
        cairo_stroke(cr);
        icon(cr, s[1], 9, 7);
      });
    }
  }
  image(dir, "btn_service_close", 22, 22, [](cairo_t* cr) {
    source(cr, kWhite);
    cairo_set_line_width(cr, 1.5);
    cairo_arc(cr, 11, 11, 10, 0, 2 * M_PI);
    cairo_stroke(cr);
    cross(cr, 11, 11, 4.5);
  });
  // A filled red disc with a white check mark.
  image(dir, "img_serverc_selectedmark", 17, 17, [](cairo_t* cr) {
    source(cr, rgb(196, 62, 56));
    cairo_arc(cr, 8.5, 8.5, 8, 0, 2 * M_PI);
    cairo_fill(cr);
    source(cr, kWhite);
    cairo_set_line_width(cr, 1.8);
    cairo_move_to(cr, 4.5, 8.5);
    cairo_line_to(cr, 7.5, 11.5);
    cairo_line_to(cr, 12.5, 5.5);
    cairo_stroke(cr);
  });

  // The custom alert: the logo (80 × 40) and the close button (20 × 20).
  image(dir, "img_waiting_ticket_logo_corva", 80, 40, [](cairo_t* cr) {
    source(cr, kBrand);
    cairo_arc(cr, 14, 20, 9, 0, 2 * M_PI);
    cairo_fill(cr);
    source(cr, kWhite);
    cairo_set_line_width(cr, 2.2);
    // Running from 0.6 to 2π − 0.6 leaves a gap of 1.2 radians around angle 0, on the right of the
    // ring.
    cairo_arc(cr, 14, 20, 4.5, 0.6, 2 * M_PI - 0.6);
    cairo_stroke(cr);
    text(cr, "CORVA", 50, 12, 14, rgb(90, 70, 74));
  });
  // A grey X of half-size 6, so it is 12 points across inside the 20-point box.
  image(dir, "btn_waiting_ticket_notification_close", 20, 20, [](cairo_t* cr) {
    source(cr, rgb(140, 130, 128));
    cairo_set_line_width(cr, 2);
    cross(cr, 10, 10, 6);
  });
  return 0;
}
