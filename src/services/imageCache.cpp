// The image cache for images fetched by URL, and its bound.
#include "services/imageCache.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/atomicFile.h"
#include "platform/imageCodec.h"
#include "platform/log.h"
#include "platform/url.h"
#include "services/backgroundWork.h"
#include "services/services.h"
#include "services/textHelpers.h"

namespace corva {

namespace {

// The cache names its files by the URL's MD5.
bool isCacheFileName(const std::string& name) {
  // Accepts exactly 32 characters, each a digit or a lowercase letter a–f. The trim counts and
  // removes only files whose names pass, so anything else in the folder is neither deleted nor
  // counted toward the bound.
  return name.size() == 32 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
           return std::isdigit(c) || (c >= 'a' && c <= 'f');
         });
}

// 20 × 1024 × 1024 = 20,971,520 bytes, given to each fetch as the largest body it accepts.
constexpr std::size_t kMaxImageBytes = 20 * 1024 * 1024;

// The image cache folder, created (0700) as needed; absent (logged) when it cannot be.
std::optional<std::string> imageCacheDirectory() {
  std::string dir = Services::current().paths.imageCache();
  // Both load paths stop when this answers absent, before any fetch, so nothing is downloaded that
  // could not be stored.
  if (!makePrivateDirectories(dir)) {
    diag("createDirectoryAtPath error %s, %s", "cannot create", dir.c_str());
    return std::nullopt;
  }
  return dir;
}

std::optional<UIImage> imageFromBytes(const std::string& bytes) {
  ImageCodec* codec = Services::current().imageCodec;
  // A missing codec and empty bytes both answer absent.
  if (!codec || bytes.empty()) return std::nullopt;
  Bytes data(bytes.begin(), bytes.end());
  // The decode only checks that the bytes are an image and reads its size; the returned image
  // keeps the original bytes, not the PNG result.
  auto decoded = codec->toPng(data);
  if (!decoded) return std::nullopt;
  UIImage image;
  image.data = std::move(data);
  image.size = decoded->size;
  return image;
}

std::optional<UIImage> imageFromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream contents;
  contents << in.rdbuf();
  return imageFromBytes(contents.str());
}

// GET with the cache's header and limits; the bytes of a 200 answer that has some, else absent.
std::optional<std::string> fetchForCache(const std::string& url, const char* fn) {
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  request.timeout = std::chrono::seconds(30);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.maxBodyBytes = kMaxImageBytes;
  HttpClient* http = Services::current().http;
  // Without an HTTP client, a made-up response with status 0 and an error takes the same logged
  // failure path as a network error.
  HttpResponse response = http ? http->sendBlocking(request) : HttpResponse{0, {}, "", "no HTTP"};
  if (response.error || response.status == 0) {
    diag(">>>>>> %s - error:%s", fn, response.error.value_or("no answer").c_str());
    return std::nullopt;
  }
  diag("%s, %ld", url.c_str(), static_cast<long>(response.status));
  // Only a 200 with a body counts; a 204 or 304, for example, is logged above and then answers
  // absent, so nothing is cached.
  if (response.body.empty() || response.status != 200) return std::nullopt;
  return std::move(response.body);
}

void storeInCache(const std::string& file, const std::string& bytes, const char* fn) {
  // When the write fails, nothing is trimmed, but the caller still decodes and returns the fetched
  // bytes.
  if (!writeFileAtomically(file, bytes)) {
    diag(">>>>>> %s - cannot write %s", fn, file.c_str());
    return;
  }
  // The trim runs after every successful store, over the new file's own folder. The new file is
  // passed as `keep`, so the image just fetched is never evicted, even when it alone exceeds the
  // bound.
  ImageCache::trimImageCache(std::filesystem::path(file).parent_path().string(),
                             ImageCache::kImageCacheBytes, file);
}

}  // namespace

void ImageCache::trimImageCache(const std::string& folder, std::uintmax_t maxBytes,
                                const std::string& keep) {
  // One eviction candidate: its path, its size in bytes, and its modification time, which stands
  // for last use.
  struct Entry {
    std::string path;
    std::uintmax_t size;
    struct timespec used;
  };
  std::vector<Entry> entries;
  std::uintmax_t total = 0;
  std::error_code ec;
  // A folder that cannot be listed sets `ec` and yields no entries, so the trim does nothing.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    struct stat st {};
    // lstat does not follow links, so a symbolic link with a cache-style name is skipped rather
    // than counted; only regular files qualify.
    if (!isCacheFileName(name) || ::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    total += static_cast<std::uintmax_t>(st.st_size);
    entries.push_back({entry.path().string(), static_cast<std::uintmax_t>(st.st_size), st.st_mtim});
  }
  // For example, 40 MiB of files under the 50 MiB bound returns here without sorting or removing
  // anything.
  if (total <= maxBytes) return;
  // Least recently used first: a hit touches its file's modification time.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    // Compares seconds, then nanoseconds, then path, so files with equal times still sort in a
    // fixed order.
    if (a.used.tv_sec != b.used.tv_sec) return a.used.tv_sec < b.used.tv_sec;
    if (a.used.tv_nsec != b.used.tv_nsec) return a.used.tv_nsec < b.used.tv_nsec;
    return a.path < b.path;
  });
  // Example: bound 50 MiB, total 53 MiB, oldest files 2 MiB and 3 MiB. The first removal leaves
  // 51, the second 48, and the loop stops. A failed removal leaves the total unchanged and moves
  // on, and the loop can end still over the bound when `keep` is what remains.
  for (const auto& entry : entries) {
    if (total <= maxBytes) break;
    if (entry.path == keep) continue;
    if (std::filesystem::remove(entry.path, ec)) {
      total -= entry.size;
      diag(">>>>>> %s - removed %s", "GlobalObject::trimImageCache", entry.path.c_str());
    }
  }
}

void ImageCache::touchCacheFile(const std::string& path) {
  // The first time is access (left as it is), the second is modification (set to now). The trim's
  // least-recently-used order reads this time. A failure of utimensat is ignored.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::optional<UIImage> ImageCache::loadImageURLCacheSync(const std::string& url) {
  const char* fn = "GlobalObject::loadImageURLCacheSync";
  if (url.empty()) return std::nullopt;
  if (!isHttpUrl(url)) {
    diag(">>>>>> %s - not an http(s) URL: %s", fn, url.c_str());
    return std::nullopt;
  }
  auto dir = imageCacheDirectory();
  if (!dir) return std::nullopt;
  std::string file = *dir + "/" + TextHelpers::md5(url);
  // A hit refreshes the file's use time before decoding, so images that are read often stay at the
  // back of the eviction order.
  if (std::filesystem::exists(file)) {
    diag(">>>>>> Exists File:%s", file.c_str());
    touchCacheFile(file);
    return imageFromFile(file);
  }
  diag(">>>>>> %s - URL:%s", fn, url.c_str());
  auto bytes = fetchForCache(url, fn);
  if (!bytes) return std::nullopt;
  storeInCache(file, *bytes, fn);
  // Bytes that are no image stay cached; they answer absent now and later.
  return imageFromBytes(*bytes);
}

void ImageCache::loadImageURLCache(const std::string& url, std::shared_ptr<UIView> view,
                                   ImageCompletion completion) {
  const char* fn = "GlobalObject::loadImageURLCache";
  // Only this case calls the completion inside the call, on the caller's thread; every other
  // outcome goes through `finish`.
  if (url.empty()) {
    completion(std::nullopt, nullptr);
    return;
  }
  MainQueue* queue = Services::current().queue;
  // `finish` posts each later outcome to the main queue, so the completion runs there even when
  // the result was computed on the calling thread.
  auto finish = [queue, completion](std::optional<UIImage> image, std::shared_ptr<UIView> shown) {
    queue->post([completion, image = std::move(image), shown = std::move(shown)] {
      completion(image, shown);
    });
  };
  if (!isHttpUrl(url)) {
    diag(">>>>>> %s - not an http(s) URL: %s", fn, url.c_str());
    finish(std::nullopt, nullptr);
    return;
  }
  auto dir = imageCacheDirectory();
  if (!dir) {
    finish(std::nullopt, nullptr);
    return;
  }
  std::string file = *dir + "/" + TextHelpers::md5(url);
  if (std::filesystem::exists(file)) {
    diag(">>>>>> Exists File:%s", file.c_str());
    touchCacheFile(file);
    // On a hit, the file is read and decoded on the calling thread before the result is posted.
    finish(imageFromFile(file), std::move(view));
    return;
  }
  // On a miss, the fetch, store and decode run in the background on copies of `url`, `file` and
  // `finish`. The view stays held by the task until it ends.
  runInBackground([url, file, view = std::move(view), finish] {
    const char* fn = "GlobalObject::loadImageURLCache";
    diag(">>>>>> %s - URL:%s", fn, url.c_str());
    auto bytes = fetchForCache(url, fn);
    if (!bytes) {
      // A failed fetch posts neither an image nor the view.
      finish(std::nullopt, nullptr);
      return;
    }
    storeInCache(file, *bytes, fn);
    finish(imageFromBytes(*bytes), view);
  });
}

}  // namespace corva
