#include "desktop/pixbufImageCodec.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/gref.h"
#include "platform/log.h"

namespace corva {
namespace {

struct Limit {
  long long maxPixels;
  bool tooLarge = false;
};

// The loader for the picture's signature. Raster formats only: vector and text formats (SVG,
// XPM, ...) would run far more code on server bytes than a splash picture needs.
const char* loaderType(const Bytes& b) {
  auto starts = [&](std::string_view magic, size_t at = 0) {
    return b.size() >= at + magic.size() &&
           std::equal(magic.begin(), magic.end(), b.begin() + static_cast<long>(at),
                      [](char m, std::uint8_t c) { return static_cast<std::uint8_t>(m) == c; });
  };
  if (starts("\x89PNG\r\n\x1a\n")) return "png";
  if (starts("\xff\xd8\xff")) return "jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "gif";
  if (starts("RIFF") && starts("WEBP", 8)) return "webp";
  if (starts("BM")) return "bmp";
  return nullptr;
}

// A JPEG whose end marker is missing was cut short; the decoder would fill the rest with grey.
bool hasJpegEnd(const Bytes& b) {
  for (size_t i = b.size(); i >= 4; --i) {
    if (b[i - 2] == 0xFF && b[i - 1] == 0xD9) return true;
  }
  return false;
}

// A PNG without its closing IEND chunk was cut short; the decoder would hand back the rows it
// got as if they were the whole picture.
bool hasPngEnd(const Bytes& b) {
  static const unsigned char iend[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  if (b.size() < sizeof iend) return false;
  for (size_t end = b.size(); end >= sizeof iend; --end) {
    if (std::equal(std::begin(iend), std::end(iend),
                   b.begin() + static_cast<long>(end - sizeof iend))) {
      return true;
    }
    if (b.size() - end > 4096) break;  // only a little trailing data is tolerated
  }
  return false;
}

// Refuses a picture before its pixels are allocated, once its header has told the size.
void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* limit = static_cast<Limit*>(data);
  if (width <= 0 || height <= 0 ||
      static_cast<long long>(width) * static_cast<long long>(height) > limit->maxPixels) {
    limit->tooLarge = true;
    gdk_pixbuf_loader_set_size(loader, 1, 1);
  }
}

}  // namespace

std::optional<PngImage> PixbufImageCodec::toPng(const Bytes& encoded, long long maxPixels) const {
  const char* type = loaderType(encoded);
  if (!type) {
    diag(">>>>>> PixbufImageCodec::toPng - not a known raster image");
    return std::nullopt;
  }
  if (std::string_view(type) == "jpeg" && !hasJpegEnd(encoded)) {
    diag(">>>>>> PixbufImageCodec::toPng - JPEG cut short");
    return std::nullopt;
  }
  if (std::string_view(type) == "png" && !hasPngEnd(encoded)) {
    diag(">>>>>> PixbufImageCodec::toPng - PNG cut short");
    return std::nullopt;
  }
  if (std::string_view(type) == "png") {
    // The PNG loader allocates the full picture before it scales, so a claim past the limit is
    // refused here, before any decoding.
    auto claimed = pngHeaderSize(encoded.data(), encoded.size());
    if (!claimed || claimed->width <= 0 || claimed->height <= 0 ||
        claimed->width * claimed->height > static_cast<double>(maxPixels)) {
      diag(">>>>>> PixbufImageCodec::toPng - picture larger than %lld pixels", maxPixels);
      return std::nullopt;
    }
  }
  GErrorPtr typeError;
  auto loader =
      GRef<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new_with_type(type, GErrorOut(typeError)));
  if (!loader) {
    diag(">>>>>> PixbufImageCodec::toPng - no %s decoder: %s", type,
         typeError ? typeError->message : "?");
    return std::nullopt;
  }
  Limit limit{maxPixels};
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &limit);

  // Fed in pieces, so that a picture that is too large stops before its pixels arrive.
  constexpr size_t kChunk = 64 * 1024;
  GErrorPtr error;
  bool ok = true;
  for (size_t at = 0; ok && !limit.tooLarge && at < encoded.size(); at += kChunk) {
    size_t n = std::min(kChunk, encoded.size() - at);
    ok = gdk_pixbuf_loader_write(loader.get(), encoded.data() + at, n, GErrorOut(error));
  }
  GErrorPtr closeError;
  // Always closed, so the loader never warns about an unfinished image.
  bool closed = gdk_pixbuf_loader_close(loader.get(), GErrorOut(closeError));
  g_signal_handlers_disconnect_by_data(loader.get(), &limit);
  if (limit.tooLarge) {
    diag(">>>>>> PixbufImageCodec::toPng - picture larger than %lld pixels", maxPixels);
    return std::nullopt;
  }
  if (!ok || !closed) {
    const GErrorPtr& e = error ? error : closeError;
    diag(">>>>>> PixbufImageCodec::toPng - not an image: %s", e ? e->message : "?");
    return std::nullopt;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (!pixbuf) return std::nullopt;
  // Animations keep their first frame, as a still image.
  gchar* buffer = nullptr;
  gsize size = 0;
  GErrorPtr saveError;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", GErrorOut(saveError), nullptr)) {
    diag(">>>>>> PixbufImageCodec::toPng - PNG encoding failed: %s",
         saveError ? saveError->message : "?");
    return std::nullopt;
  }
  GCharPtr owned(buffer);
  PngImage image;
  image.png.assign(reinterpret_cast<const std::uint8_t*>(buffer),
                   reinterpret_cast<const std::uint8_t*>(buffer) + size);
  image.size = {static_cast<double>(gdk_pixbuf_get_width(pixbuf)),
                static_cast<double>(gdk_pixbuf_get_height(pixbuf))};
  return image;
}

std::optional<Size> PixbufImageCodec::imageSize(const std::string& path) const {
  int width = 0, height = 0;
  if (!gdk_pixbuf_get_file_info(path.c_str(), &width, &height) || width <= 0 || height <= 0) {
    return std::nullopt;
  }
  return Size{static_cast<double>(width), static_cast<double>(height)};
}

}  // namespace corva
