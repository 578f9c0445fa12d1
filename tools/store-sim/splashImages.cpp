/*
 * Draws the splash images with Cairo and Pango, encodes them as PNG or JPEG, builds the oversized
 * and cut-off PNGs, and caches them all behind one mutex. drawSplash parses the key's size, paints
 * a colour, a ring, the store's names and a label onto an RGB24 surface, then hands that surface
 * to encodePng or encodeJpeg. hugePng writes the PNG chunks itself with appendChunk and zlib's
 * deflate, so no 20000-pixel surface is ever allocated. SplashImages draws each entry on first
 * request and draws again any entry that came back empty.
 */
#include "splashImages.h"

#include <cairo.h>
#include <jpeglib.h>
#include <pango/pangocairo.h>
#include <zlib.h>

#include <charconv>
#include <cstdint>
#include <memory>
#include <vector>

namespace storesim {
namespace {

constexpr const char* kStoreName = "코르바 면세점";
constexpr const char* kStoreNameLatin = "CORVA DUTY FREE";

struct Colour {
  double r, g, b;
};

// One colour per key, so a screenshot shows which image the app chose.
Colour colourFor(const std::string& key) {
  static const std::map<std::string, Colour> colours = {
      {"640X960", {0.16, 0.38, 0.62}},   {"640X1136", {0.13, 0.52, 0.45}},
      {"750X1334", {0.55, 0.18, 0.36}},  {"1242X2208", {0.80, 0.45, 0.10}},
      {"1440X2560", {0.35, 0.28, 0.60}}, {"1125X2436", {0.10, 0.45, 0.30}},
      {"1242X2688", {0.62, 0.20, 0.18}},
  };
  auto found = colours.find(key);
  // An unknown key gets mid grey instead of failing, so drawSplash still draws any well-formed
  // size.
  return found == colours.end() ? Colour{0.3, 0.3, 0.3} : found->second;
}

using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using CairoPtr = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;
using LayoutPtr = std::unique_ptr<PangoLayout, decltype(&g_object_unref)>;
using FontPtr = std::unique_ptr<PangoFontDescription, decltype(&pango_font_description_free)>;

// Draws `text` centred horizontally with its top at `y`; returns the text's height.
double centredText(cairo_t* cr, const char* text, const char* font, double size, double width,
                   double y) {
  // The layout and the font description are freed by their smart pointers when the function
  // returns, after the layout has been shown.
  LayoutPtr layout(pango_cairo_create_layout(cr), g_object_unref);
  FontPtr description(pango_font_description_from_string(font), pango_font_description_free);
  // Pango sizes are in units of 1/PANGO_SCALE, so the pixel size is scaled up; for w = 640 at
  // factor 0.1 the text is 64 pixels high.
  pango_font_description_set_absolute_size(description.get(), size * PANGO_SCALE);
  pango_layout_set_font_description(layout.get(), description.get());
  pango_layout_set_text(layout.get(), text, -1);
  int textWidth = 0, textHeight = 0;
  pango_layout_get_pixel_size(layout.get(), &textWidth, &textHeight);
  // Centring uses the measured pixel width: text 200 pixels wide on a 640-pixel surface starts at
  // x = 220.
  cairo_move_to(cr, (width - textWidth) / 2.0, y);
  pango_cairo_show_layout(cr, layout.get());
  // The returned height lets callers stack lines by adding it to their running y.
  return textHeight;
}

// For 640X960 the ring is centred at (320, 326.4) with radius 76.8 and a 12.8-pixel stroke, and
// the store name starts at y = 451.2.
void paint(cairo_t* cr, const std::string& key, ImageFormat format, ImageSize size) {
  const double w = size.width, h = size.height;
  Colour colour = colourFor(key);
  cairo_set_source_rgb(cr, colour.r, colour.g, colour.b);
  cairo_paint(cr);

  // A white ring as the store's mark.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, w * 0.02);
  cairo_arc(cr, w / 2, h * 0.34, w * 0.12, 0, 2 * G_PI);
  cairo_stroke(cr);
  // The letter's top sits 0.085 w above the ring's centre, so a glyph of size 0.13 w lands roughly
  // inside the ring.
  centredText(cr, "C", "NanumSquare, Sans Bold", w * 0.13, w, h * 0.34 - w * 0.085);

  double y = h * 0.47;
  y += centredText(cr, kStoreName, "NanumSquare, Sans Bold", w * 0.1, w, y);
  // The Latin line is drawn a further 0.01 w lower to leave a gap, but that gap is not added to y.
  y += centredText(cr, kStoreNameLatin, "NanumSquare, Sans", w * 0.045, w, y + w * 0.01);

  // The key and the label are drawn in translucent white; the source stays white from the ring
  // onward because centredText never changes it.
  cairo_set_source_rgba(cr, 1, 1, 1, 0.85);
  // For 750X1334 as JPEG the label reads "750 × 1334 · JPEG", so a screenshot shows both the size
  // and the encoding.
  std::string label = std::to_string(size.width) + " × " + std::to_string(size.height) + " · " +
                      (format == ImageFormat::kPng ? "PNG" : "JPEG");
  centredText(cr, key.c_str(), "NanumGothicCoding, Monospace Bold", w * 0.06, w, h * 0.8);
  centredText(cr, label.c_str(), "NanumGothicCoding, Monospace", w * 0.04, w, h * 0.8 + w * 0.09);
}

std::string encodePng(cairo_surface_t* surface) {
  std::string out;
  // Cairo calls this for each block of PNG data; it appends the block to the string passed as
  // closure and never reports an error.
  auto write = [](void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  };
  // Any failure gives an empty string, which callers treat as a failed drawing.
  if (cairo_surface_write_to_png_stream(surface, write, &out) != CAIRO_STATUS_SUCCESS) return {};
  return out;
}

std::string encodeJpeg(cairo_surface_t* surface) {
  // Flushing makes Cairo finish pending drawing before the pixel memory is read directly.
  cairo_surface_flush(surface);
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  // Rows are addressed by stride, not by width × 4, because Cairo may pad each row.
  const int stride = cairo_image_surface_get_stride(surface);
  const unsigned char* pixels = cairo_image_surface_get_data(surface);

  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = static_cast<JDIMENSION>(width);
  info.image_height = static_cast<JDIMENSION>(height);
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  // Defaults must be set after the colour space, since jpeg_set_defaults reads in_color_space.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 85, TRUE);
  jpeg_start_compress(&info, TRUE);
  // One RGB row is reused for every scanline; the unused top byte of each pixel word is dropped.
  std::vector<unsigned char> row(static_cast<size_t>(width) * 3);
  while (info.next_scanline < info.image_height) {
    // Cairo's RGB24 is one native-endian 32-bit word per pixel: 0x00RRGGBB.
    const auto* source = reinterpret_cast<const uint32_t*>(
        pixels + static_cast<size_t>(info.next_scanline) * stride);
    for (int x = 0; x < width; ++x) {
      // A pixel word 0x00336699 becomes the bytes 0x33, 0x66 and 0x99, because the cast keeps only
      // the low byte after each shift.
      row[x * 3] = static_cast<unsigned char>(source[x] >> 16);
      row[x * 3 + 1] = static_cast<unsigned char>(source[x] >> 8);
      row[x * 3 + 2] = static_cast<unsigned char>(source[x]);
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // libjpeg's memory destination allocated buffer and set size during compression; the bytes are
  // copied out before the buffer is freed.
  std::string out(reinterpret_cast<const char*>(buffer), size);
  free(buffer);
  return out;
}

void appendBigEndian(std::string& out, uint32_t value) {
  // Most significant byte first, as PNG requires: 20000 becomes 00 00 4E 20.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(value >> shift));
}

// A PNG chunk is the data length, the four-byte type, the data, then a CRC-32 over type and data
// but not over the length.
void appendChunk(std::string& out, const char* type, const std::string& data) {
  appendBigEndian(out, static_cast<uint32_t>(data.size()));
  std::string typed = std::string(type, 4) + data;
  out += typed;
  appendBigEndian(out, static_cast<uint32_t>(
                           crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
}

}  // namespace

std::optional<ImageSize> sizeOfMediaKey(std::string_view key) {
  // Splits at the first 'X', so "12X3X4" fails: the height text "3X4" parses as 3 but does not
  // reach its end.
  size_t x = key.find('X');
  if (x == std::string_view::npos) return std::nullopt;
  ImageSize size;
  auto parse = [](std::string_view text, int& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects empty text, trailing characters, zero, negatives and values too large for int, so
    // "0X960" and "640X" give nothing.
    return error == std::errc() && end == text.data() + text.size() && value > 0;
  };
  if (!parse(key.substr(0, x), size.width) || !parse(key.substr(x + 1), size.height)) {
    return std::nullopt;
  }
  return size;
}

std::string drawSplash(const std::string& key, ImageFormat format) {
  std::optional<ImageSize> size = sizeOfMediaKey(key);
  if (!size) return {};
  // A size Cairo cannot allocate yields an error surface, which the status check below turns into
  // an empty answer.
  SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, size->width, size->height),
                     cairo_surface_destroy);
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return {};
  {
    // The context is destroyed at the end of this block, so all drawing is finished before
    // encoding reads the surface.
    CairoPtr cr(cairo_create(surface.get()), cairo_destroy);
    paint(cr.get(), key, format, *size);
  }
  return format == ImageFormat::kPng ? encodePng(surface.get()) : encodeJpeg(surface.get());
}

std::string hugePng() {
  constexpr uint32_t kSide = 20000;
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  appendBigEndian(header, kSide);
  appendBigEndian(header, kSide);
  header += std::string("\x01\x00\x00\x00\x00", 5);  // 1-bit greyscale, no interlace
  appendChunk(png, "IHDR", header);

  // Every row: filter byte 0, then white pixels.
  std::string row(1 + kSide / 8, '\xff');
  // Each row is 1 + 20000 / 8 = 2501 bytes; only the first is cleared for the filter, and the 2500
  // bytes of 0xff set every pixel bit.
  row[0] = '\0';
  z_stream stream{};
  // Level 9 compresses the 20000 identical rows, about 50 MB of raw data, into a small IDAT.
  deflateInit(&stream, 9);
  std::string compressed;
  std::vector<unsigned char> out(1 << 16);
  // The loop runs kSide + 1 times: the extra pass feeds no input and uses Z_FINISH to end the
  // stream.
  for (uint32_t y = 0; y <= kSide; ++y) {
    const bool last = y == kSide;
    stream.next_in = last ? nullptr : reinterpret_cast<Bytef*>(row.data());
    stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
    // deflate is called again while it fills the whole 64 KiB buffer, since a full buffer may mean
    // more output is waiting.
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  // All the compressed data goes into one IDAT chunk, followed by an empty IEND.
  appendChunk(png, "IDAT", compressed);
  appendChunk(png, "IEND", "");
  return png;
}

std::string truncatedPng() {
  std::string whole = drawSplash("640X960", ImageFormat::kPng);
  // Keeps the first third of a 640X960 PNG; an empty drawing gives an empty result.
  return whole.substr(0, whole.size() / 3);
}

std::optional<std::string> SplashImages::get(const std::string& key, ImageFormat format) {
  bool known = false;
  // The key is checked against kMediaKeys before locking, so a well-formed but unknown key such as
  // "100X100" is never drawn or cached.
  for (const char* mediaKey : kMediaKeys) known = known || key == mediaKey;
  if (!known) return std::nullopt;
  std::lock_guard lock(mutex_);
  // There is one cache entry per key and format pair; an entry left empty by a failed drawing is
  // drawn again on the next request.
  auto [entry, inserted] = drawn_.try_emplace({key, format});
  if (inserted || entry->second.empty()) entry->second = drawSplash(key, format);
  if (entry->second.empty()) return std::nullopt;
  // Returns a copy, so the caller keeps the bytes after the lock is released.
  return entry->second;
}

const std::string& SplashImages::huge() {
  std::lock_guard lock(mutex_);
  // Built once under the mutex; later callers get the same string.
  if (huge_.empty()) huge_ = hugePng();
  return huge_;
}

const std::string& SplashImages::truncated() {
  std::lock_guard lock(mutex_);
  // An empty result from truncatedPng leaves truncated_ empty, so the next call builds it again.
  if (truncated_.empty()) truncated_ = truncatedPng();
  return truncated_;
}

}  // namespace storesim
