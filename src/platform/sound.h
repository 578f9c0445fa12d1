// Sound port: audio played from memory and the desktop's event sounds.
#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/value.h"

namespace corva {

// One playback started by SoundPlayer::playAudio. Main thread only. Destroying it stops the
// sound.
class AudioPlayback {
 public:
  virtual ~AudioPlayback() = default;
  // False once the sound has ended, was stopped, or failed to decode.
  virtual bool isPlaying() const = 0;
  // Why the playback ended early (a decoding or output error); absent otherwise.
  virtual std::optional<std::string> error() const = 0;
  virtual void stop() = 0;
};

// Main thread only; nothing here blocks or runs a nested loop.
class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Starts playing encoded audio (WAV, Ogg, MP3, ... whatever the desktop decodes) once.
  // Null, with the reason in `error`, when playback cannot start at all.
  virtual std::unique_ptr<AudioPlayback> playAudio(const Bytes& data, std::string& error) = 0;
  // Plays a sound of the desktop's sound theme by its event id ("message"). False, with the
  // reason in `error`, when it cannot be played.
  virtual bool playEventSound(const std::string& eventId, std::string& error) = 0;
};

}  // namespace corva
