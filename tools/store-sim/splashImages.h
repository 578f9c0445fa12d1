// The splash images the simulator serves: one per media key, as PNG and as JPEG, drawn at the
// key's pixel size, plus the broken images that fault tests need.
#pragma once
#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace storesim {

// The media keys the app knows: width X height in device pixels.
inline constexpr std::array<const char*, 7> kMediaKeys = {
    "640X960", "640X1136", "750X1334", "1242X2208", "1440X2560", "1125X2436", "1242X2688"};

enum class ImageFormat { kPng, kJpeg };

struct ImageSize {
  int width = 0;
  int height = 0;
};

// "750X1334" → {750, 1334}; nothing for a text of another form.
std::optional<ImageSize> sizeOfMediaKey(std::string_view key);

// Draws one splash: a colour of the key's own, the store's name, the key and the format.
// Empty on failure.
std::string drawSplash(const std::string& key, ImageFormat format);

// A valid PNG of 20000 × 20000 one-bit pixels: small on the wire (about 50 KB), but 1.6 GB
// once a decoder expands it to RGBA.
std::string hugePng();

// The first bytes of a real PNG, cut off in the middle of its image data.
std::string truncatedPng();

// Images are drawn on first use and kept; drawing all of them at start would slow every test
// that starts the simulator.
class SplashImages {
 public:
  // The image for a known key, or nothing.
  std::optional<std::string> get(const std::string& key, ImageFormat format);
  const std::string& huge();
  const std::string& truncated();

 private:
  std::mutex mutex_;
  std::map<std::pair<std::string, ImageFormat>, std::string> drawn_;
  std::string huge_, truncated_;
};

}  // namespace storesim
