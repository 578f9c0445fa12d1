// The image cache for images fetched by URL (<tmp>/ImageCache, files named by the URL's MD5)
// and its bound on the data folder.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ui/uiView.h"

namespace corva {

class ImageCache {
 public:
  // The cache's bound: least recently used files go first, never `keep`.
  static constexpr std::uintmax_t kImageCacheBytes = 50u * 1024 * 1024;
  static void trimImageCache(const std::string& folder, std::uintmax_t maxBytes,
                             const std::string& keep);
  // Marks a cached file as just used (its modification time).
  static void touchCacheFile(const std::string& path);
  // Blocks for up to 30 seconds on a miss. Absent when the URL is no http(s) URL, the fetch
  // fails, or the cached bytes are no image.
  static std::optional<UIImage> loadImageURLCacheSync(const std::string& url);
  using ImageCompletion =
      std::function<void(std::optional<UIImage> image, std::shared_ptr<UIView> view)>;
  // Main thread. The completion runs on the main queue with the image and the view, or with
  // neither on any failure (an empty URL answers at once, inside the call).
  static void loadImageURLCache(const std::string& url, std::shared_ptr<UIView> view,
                                ImageCompletion completion);
};

}  // namespace corva
