// The gdk-pixbuf codec on real image bytes: every accepted format comes out as PNG, nothing
// else does, and oversized pictures are refused.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/pixbufImageCodec.h"

namespace corva {
namespace {

// A picture of `w` × `h` with a colour per quadrant, encoded by gdk-pixbuf as `type`.
Bytes makeImage(const char* type, int w, int h) {
  // The pixbuf has no alpha and 8 bits per sample, so each pixel is 3 bytes, but a row may be
  // padded beyond w × 3, so rows are stepped by the rowstride rather than by the width.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      guchar* p = pixels + y * stride + x * 3;
      // Red is full on the left half and green on the top half, with blue fixed at 40; in a 40 ×
      // 40 picture (5, 5) is 255, 255, 40, (35, 35) is 0, 0, 40 and (30, 5) is 0, 255, 40, which
      // are the values the pixel test checks.
      p[0] = x < w / 2 ? 255 : 0;
      p[1] = y < h / 2 ? 255 : 0;
      p[2] = 40;
    }
  }
  gchar* buffer = nullptr;
  gsize size = 0;
  // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions returning
  // void; the buffer gdk-pixbuf allocates is copied into `out` and then freed.
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, nullptr, nullptr));
  Bytes out(buffer, buffer + size);
  g_free(buffer);
  g_object_unref(pixbuf);
  return out;
}

// Decodes PNG bytes and answers the colour at (x, y).
std::array<int, 3> pixelOfPng(const Bytes& png, int x, int y) {
  // The loader is fixed to PNG instead of sniffing the bytes, so anything that is not PNG fails at
  // write or close.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  EXPECT_TRUE(gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr));
  EXPECT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  // The loader owns this pixbuf and it is not referenced here, so only the loader is unreferenced
  // at the end.
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  // -1 matches no real sample, so a PNG that fails to decode fails every colour comparison.
  std::array<int, 3> rgb{-1, -1, -1};
  if (pixbuf) {
    // The channel count comes from the decoded pixbuf, because the PNG may carry an alpha channel
    // and then have 4 bytes per pixel.
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                      x * gdk_pixbuf_get_n_channels(pixbuf);
    rgb = {p[0], p[1], p[2]};
  }
  g_object_unref(loader);
  return rgb;
}

bool isPng(const Bytes& b) {
  static const std::uint8_t kSig[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  // The size must exceed the 8 signature bytes, so a bare signature does not count as PNG.
  return b.size() > 8 && std::equal(std::begin(kSig), std::end(kSig), b.begin());
}

// Bitwise CRC-32 with the reflected polynomial used by PNG chunks; `0u - (c & 1u)` is all ones
// when the low bit is set and zero otherwise, so the polynomial is XORed in only then.
std::uint32_t crc32(const std::uint8_t* data, size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// A real PNG whose header claims another size (with a valid checksum).
Bytes withClaimedSize(Bytes png, std::uint32_t w, std::uint32_t h) {
  // PNG stores integers big-endian, so the most significant byte goes first.
  auto put = [&](size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  put(16, w);  // IHDR data starts after signature (8), length (4) and type (4)
  put(20, h);
  // A chunk's CRC covers its 4 type bytes plus its data; for IHDR that is 4 + 13 = 17 bytes
  // starting at offset 12, and the CRC follows at 12 + 17 = 29.
  put(29, crc32(png.data() + 12, 17));
  return png;
}

class PixbufImageCodecTest : public ::testing::Test {
 protected:
  PixbufImageCodecTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "imagecodec.XXXXXX").string();
    // mkdtemp replaces the XXXXXX in `pattern`'s own buffer, and the resulting name is copied into
    // `dir`.
    dir = mkdtemp(pattern.data());
  }
  ~PixbufImageCodecTest() override { std::filesystem::remove_all(dir); }
  std::string write(const std::string& name, const Bytes& bytes) {
    std::string path = dir + "/" + name;
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // its path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }
  PixbufImageCodec codec;
  std::string dir;
};

TEST_F(PixbufImageCodecTest, EveryAcceptedFormatBecomesPng) {
  // A 1 × 1 GIF (gdk-pixbuf cannot write GIF).
  const Bytes gif = {'G',  'I', 'F', '8', '9',  'a',  1, 0, 1, 0,    0x80, 0, 0,    0xff, 0xff,
                     0xff, 0,   0,   0,   0x21, 0xf9, 4, 1, 0, 0,    0,    0, 0x2c, 0,    0,
                     0,    0,   1,   0,   1,    0,    0, 2, 2, 0x44, 1,    0, 0x3b};
  struct Row {
    const char* name;
    Bytes bytes;
    Size size;
  } rows[] = {
      {"png", makeImage("png", 64, 48), {64, 48}},
      {"jpeg", makeImage("jpeg", 750, 1334), {750, 1334}},
      {"bmp", makeImage("bmp", 30, 20), {30, 20}},
      {"gif", gif, {1, 1}},
  };
  // Each result is also written to disk and measured through imageSize, so the file path and the
  // in-memory conversion have to agree on the size.
  for (const Row& r : rows) {
    auto image = codec.toPng(r.bytes);
    ASSERT_TRUE(image) << r.name;
    EXPECT_TRUE(isPng(image->png)) << r.name;
    EXPECT_EQ(image->size, r.size) << r.name;
    std::string path = write(std::string("out-") + r.name + ".png", image->png);
    EXPECT_EQ(codec.imageSize(path), r.size) << r.name;
  }
}

TEST_F(PixbufImageCodecTest, PixelsSurviveTheConversion) {
  auto fromPng = codec.toPng(makeImage("png", 40, 40));
  ASSERT_TRUE(fromPng);
  EXPECT_EQ(pixelOfPng(fromPng->png, 5, 5), (std::array<int, 3>{255, 255, 40}));
  EXPECT_EQ(pixelOfPng(fromPng->png, 35, 35), (std::array<int, 3>{0, 0, 40}));

  auto fromJpeg = codec.toPng(makeImage("jpeg", 40, 40));
  ASSERT_TRUE(fromJpeg);
  // JPEG is lossy, so the check uses bounds rather than exact values.
  auto rgb = pixelOfPng(fromJpeg->png, 30, 5);  // lossy: near (0, 255, 40)
  EXPECT_LT(rgb[0], 40);
  EXPECT_GT(rgb[1], 215);
}

TEST_F(PixbufImageCodecTest, WhatIsNoRasterImageIsRefused) {
  Bytes jpeg = makeImage("jpeg", 200, 200);
  Bytes png = makeImage("png", 50, 50);
  auto text = [](const std::string& s) { return Bytes(s.begin(), s.end()); };
  struct Row {
    const char* name;
    Bytes bytes;
  } rows[] = {
      {"empty", {}},
      {"html", text("<html><body>busy</body></html>")},
      {"json", text(R"({"code":500})")},
      {"svg", text(R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)")},
      {"xpm", text("/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c #000000\", \"a\"};")},
      {"truncated jpeg", Bytes(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 3))},
      {"truncated png", Bytes(png.begin(), png.begin() + 40)},
      {"png cut in its pixel data", Bytes(png.begin(), png.begin() + long(png.size() - 20))},
      {"png signature only", Bytes(png.begin(), png.begin() + 8)},
      {"corrupt png header",
       [&] {
         Bytes b = png;
         // Byte 20 is the first byte of the height, and the CRC is left unchanged, so the header
         // no longer matches its checksum.
         b[20] ^= 0xff;  // size changed, checksum not
         return b;
       }()},
  };
  for (const Row& r : rows) EXPECT_FALSE(codec.toPng(r.bytes)) << r.name;
}

TEST_F(PixbufImageCodecTest, PixelLimitIsHonoured) {
  Bytes png = makeImage("png", 100, 100);
  // 100 × 100 is 10000 pixels: a limit of 9999 refuses the image and 10000 accepts it, so the
  // limit is inclusive.
  EXPECT_FALSE(codec.toPng(png, 9999));
  EXPECT_TRUE(codec.toPng(png, 10000));
  // A header that claims 100000 × 100000 is refused without decoding it.
  EXPECT_FALSE(codec.toPng(withClaimedSize(png, 100000, 100000), 16'777'216));
  // Without an explicit limit, the default also refuses a claimed 10^10 pixels.
  EXPECT_FALSE(codec.toPng(withClaimedSize(png, 100000, 100000)));
}

TEST_F(PixbufImageCodecTest, ImageSizeOfFiles) {
  EXPECT_EQ(codec.imageSize(write("a.jpg", makeImage("jpeg", 12, 34))), (Size{12, 34}));
  EXPECT_FALSE(codec.imageSize(dir + "/missing.png"));
  EXPECT_FALSE(codec.imageSize(write("garbage.png", Bytes{'n', 'o', 'p', 'e'})));
  EXPECT_FALSE(codec.imageSize(write("empty.png", {})));
}

TEST_F(PixbufImageCodecTest, UsableFromSeveralThreadsAtOnce) {
  Bytes jpeg = makeImage("jpeg", 320, 480);
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and every thread is joined before the slots are read.
  std::array<bool, 6> ok{};
  for (size_t i = 0; i < ok.size(); ++i) {
    threads.emplace_back([&, i] {
      auto image = codec.toPng(jpeg);
      ok[i] = image && image->size == Size{320, 480} && isPng(image->png);
    });
  }
  for (auto& t : threads) t.join();
  for (bool b : ok) EXPECT_TRUE(b);
}

}  // namespace
}  // namespace corva
