// GlobalObject's media helpers: the image cache for images fetched by URL, and the sounds.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/atomicFile.h"
#include "platform/imageCodec.h"
#include "platform/log.h"
#include "platform/sound.h"
#include "platform/url.h"
#include "services/backgroundWork.h"
#include "services/globalObject.h"
#include "services/services.h"
#include "services/splashCache.h"

namespace corva {

namespace {

// Both caps go to the HTTP client as maxBodyBytes, 20 MiB each.
constexpr std::size_t kMaxImageBytes = 20 * 1024 * 1024;
constexpr std::size_t kMaxSoundBytes = 20 * 1024 * 1024;
// With one-second waits, a sound plays for about 31 seconds at most before it is stopped.
constexpr int kMaxAudioWaits = 31;

bool isHttpUrl(const std::string& text) {
  auto url = Url::parse(text);
  // Only http or https with a non-empty host passes, so file and data URLs are refused.
  return url && (url->scheme == "http" || url->scheme == "https") && !url->host.empty();
}

// The image cache folder, created (0700) as needed; absent (logged) when it cannot be.
std::optional<std::string> imageCacheDirectory() {
  std::string dir = Services::current().paths.imageCache();
  // A folder that cannot be made is logged, and callers then answer with no image.
  if (!makePrivateDirectories(dir)) {
    diag("createDirectoryAtPath error %s, %s", "cannot create", dir.c_str());
    return std::nullopt;
  }
  return dir;
}

std::optional<UIImage> imageFromBytes(const std::string& bytes) {
  ImageCodec* codec = Services::current().imageCodec;
  // The image needs a codec. The decoded PNG is used only for its size, while the image keeps the
  // original bytes.
  if (!codec || bytes.empty()) return std::nullopt;
  Bytes data(bytes.begin(), bytes.end());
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
  // Uses a 30-second timeout and the image byte cap.
  request.timeout = std::chrono::seconds(30);
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.maxBodyBytes = kMaxImageBytes;
  HttpClient* http = Services::current().http;
  // A missing HTTP client becomes an error answer, so the check below logs it like any other
  // failure.
  HttpResponse response = http ? http->sendBlocking(request) : HttpResponse{0, {}, "", "no HTTP"};
  // Transport errors and a zero status give absent; every other status is logged before the 200
  // check.
  if (response.error || response.status == 0) {
    diag(">>>>>> %s - error:%s", fn, response.error.value_or("no answer").c_str());
    return std::nullopt;
  }
  diag("%s, %ld", url.c_str(), static_cast<long>(response.status));
  // Only a 200 answer with a non-empty body is cached; e.g. a 404 page is never stored.
  if (response.body.empty() || response.status != 200) return std::nullopt;
  return std::move(response.body);
}

void storeInCache(const std::string& file, const std::string& bytes, const char* fn) {
  // A failed write only logs; the callers still decode and return the fetched bytes.
  if (!writeFileAtomically(file, bytes)) {
    diag(">>>>>> %s - cannot write %s", fn, file.c_str());
    return;
  }
  // Trims the folder that holds the file, sparing the file just written.
  GlobalObject::trimImageCache(std::filesystem::path(file).parent_path().string(),
                               GlobalObject::kImageCacheBytes, file);
}

// One playback and its one-second waits on the main queue.
struct AudioRun {
  // The player is shared by the polls and lives until the last poll resets it.
  std::unique_ptr<AudioPlayback> player;
  int waits = 0;
};

void waitForAudio(std::shared_ptr<AudioRun> run) {
  MainQueue* queue = Services::current().queue;
  queue->postAfter(std::chrono::seconds(1), [run] {
    const char* fn = "GlobalObject::playAudioURL";
    ++run->waits;
    diag(">>>>>> %s - Wait", fn);
    // Polling continues while the player plays, up to kMaxAudioWaits polls. On the 31st poll, or
    // once playback stops, any error is logged and the player is stopped and freed.
    if (run->player->isPlaying() && run->waits < kMaxAudioWaits) {
      waitForAudio(run);
      return;
    }
    if (auto error = run->player->error()) diag(">>>>>> %s - play error:%s", fn, error->c_str());
    run->player->stop();
    run->player.reset();
  });
}

}  // namespace

std::optional<UIImage> GlobalObject::loadImageURLCacheSync(const std::string& url) {
  const char* fn = "GlobalObject::loadImageURLCacheSync";
  // An empty URL gives absent without logging.
  if (url.empty()) return std::nullopt;
  if (!isHttpUrl(url)) {
    diag(">>>>>> %s - not an http(s) URL: %s", fn, url.c_str());
    return std::nullopt;
  }
  auto dir = imageCacheDirectory();
  if (!dir) return std::nullopt;
  // The file name is the MD5 hex of the URL, so each URL maps to one file and a repeated request
  // finds it.
  std::string file = *dir + "/" + md5(url);
  if (std::filesystem::exists(file)) {
    diag(">>>>>> Exists File:%s", file.c_str());
    // touchCacheFile runs on every hit, before the file is read and decoded.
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

// Every path reports through completion. Only the empty-URL case calls it directly on the calling
// thread; every other path posts it to the main queue through finish.
void GlobalObject::loadImageURLCache(const std::string& url, std::shared_ptr<UIView> view,
                                     ImageCompletion completion) {
  const char* fn = "GlobalObject::loadImageURLCache";
  if (url.empty()) {
    completion(std::nullopt, nullptr);
    return;
  }
  MainQueue* queue = Services::current().queue;
  // finish copies the completion into each posted block, so the caller's callback runs on the main
  // queue.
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
  std::string file = *dir + "/" + md5(url);
  // A cache hit is read and decoded on the calling thread, not in the background.
  if (std::filesystem::exists(file)) {
    diag(">>>>>> Exists File:%s", file.c_str());
    touchCacheFile(file);
    finish(imageFromFile(file), std::move(view));
    return;
  }
  // A miss fetches and stores in the background, and the captured view stays alive until the
  // answer is posted.
  runInBackground([url, file, view = std::move(view), finish] {
    const char* fn = "GlobalObject::loadImageURLCache";
    diag(">>>>>> %s - URL:%s", fn, url.c_str());
    auto bytes = fetchForCache(url, fn);
    if (!bytes) {
      // On a failed fetch the view is not handed back; completion gets null for it.
      finish(std::nullopt, nullptr);
      return;
    }
    storeInCache(file, *bytes, fn);
    finish(imageFromBytes(*bytes), view);
  });
}

void GlobalObject::playAudioURL(const std::string& url) {
  const char* fn = "GlobalObject::playAudioURL";
  diag(">>>>>> %s - url:%s", fn, url.c_str());
  MainQueue* queue = Services::current().queue;
  // The "audio data downloader": the bytes come through the HTTP port, so TLS follows the
  // app's rules; the main thread only plays them.
  runInBackground([url, queue] {
    const char* fn = "GlobalObject::playAudioURL";
    std::string data;
    if (!isHttpUrl(url)) {
      diag(">>>>>> %s - not an http(s) URL: %s", fn, url.c_str());
    } else if (HttpClient* http = Services::current().http) {
      HttpRequest request;
      request.method = "GET";
      request.url = url;
      // No timeout is set here, unlike the image fetch.
      request.maxBodyBytes = kMaxSoundBytes;
      HttpResponse response = http->sendBlocking(request);
      if (response.error) {
        diag(">>>>>> %s - error:%s", fn, response.error->c_str());
      } else if (response.status != 200) {
        diag(">>>>>> %s - status:%d", fn, response.status);
      } else {
        data = std::move(response.body);
      }
    }
    queue->post([data = std::move(data)] {
      const char* fn = "GlobalObject::playAudioURL";
      SoundPlayer* sound = Services::current().sound;
      // `error` starts as the reason for having no player and is handed to playAudio, which may
      // replace it.
      std::string error = sound ? "no sound data" : "no sound output";
      auto run = std::make_shared<AudioRun>();
      if (sound && !data.empty())
        run->player = sound->playAudio(Bytes(data.begin(), data.end()), error);
      // Logs "(null)" when a player exists, and only then does polling start.
      diag(">>>>>> %s - play error:%s", fn, run->player ? "(null)" : error.c_str());
      if (run->player) waitForAudio(run);
    });
  });
}

void GlobalObject::playVibrate() {
  // No desktop vibrates, whatever the model: the alert sound stands in on every device.
  SoundPlayer* sound = Services::current().sound;
  std::string error = "no sound output";
  // A missing sound output or a false return logs `error`, which playEventSound may have filled.
  if (!sound || !sound->playEventSound("message", error)) {
    diag(">>>>>> %s - %s", "GlobalObject::playVibrate", error.c_str());
  }
}

}  // namespace corva
