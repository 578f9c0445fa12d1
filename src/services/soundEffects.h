// The app's sounds: a sound fetched by URL, and the stand-in for the vibration.
#pragma once
#include <string>

namespace corva {

class SoundEffects {
 public:
  // Main thread. Fetches the sound, then plays it once for at most 31 seconds.
  static void playAudioURL(const std::string& url);
  // The desktop's "message" event sound (no desktop vibrates).
  static void playVibrate();
};

}  // namespace corva
