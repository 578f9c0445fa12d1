// The app's sounds: fetched through the HTTP port, played on the main thread.
#include "services/soundEffects.h"

#include <memory>

#include "platform/log.h"
#include "platform/sound.h"
#include "platform/url.h"
#include "services/backgroundWork.h"
#include "services/services.h"

namespace corva {

namespace {

constexpr std::size_t kMaxSoundBytes = 20 * 1024 * 1024;
constexpr int kMaxAudioWaits = 31;

// One playback and its one-second waits on the main queue.
struct AudioRun {
  std::unique_ptr<AudioPlayback> player;
  int waits = 0;
};

void waitForAudio(std::shared_ptr<AudioRun> run) {
  MainQueue* queue = Services::current().queue;
  queue->postAfter(std::chrono::seconds(1), [run] {
    const char* fn = "GlobalObject::playAudioURL";
    ++run->waits;
    diag(">>>>>> %s - Wait", fn);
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

void SoundEffects::playAudioURL(const std::string& url) {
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
      std::string error = sound ? "no sound data" : "no sound output";
      auto run = std::make_shared<AudioRun>();
      if (sound && !data.empty())
        run->player = sound->playAudio(Bytes(data.begin(), data.end()), error);
      diag(">>>>>> %s - play error:%s", fn, run->player ? "(null)" : error.c_str());
      if (run->player) waitForAudio(run);
    });
  });
}

void SoundEffects::playVibrate() {
  // No desktop vibrates, whatever the model: the alert sound stands in on every device.
  SoundPlayer* sound = Services::current().sound;
  std::string error = "no sound output";
  if (!sound || !sound->playEventSound("message", error)) {
    diag(">>>>>> %s - %s", "GlobalObject::playVibrate", error.c_str());
  }
}

}  // namespace corva
