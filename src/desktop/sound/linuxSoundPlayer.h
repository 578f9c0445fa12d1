// The sound port on Linux: GStreamer's playbin for audio from memory, libcanberra for the
// desktop's event sounds.
#pragma once
#include <canberra.h>

#include <memory>
#include <string>

#include "platform/sound.h"

namespace corva {

// Main thread: playback reports its end through a bus watch on the thread-default main
// context of the thread that starts it.
class LinuxSoundPlayer : public SoundPlayer {
 public:
  // `audioSink` is a GStreamer bin description for the output ("fakesink sync=true" in tests);
  // empty means the desktop's default output. `canberraDriver` picks libcanberra's output
  // driver ("null" in tests); empty means its default.
  explicit LinuxSoundPlayer(std::string audioSink = {}, std::string canberraDriver = {});
  ~LinuxSoundPlayer() override;
  LinuxSoundPlayer(const LinuxSoundPlayer&) = delete;
  LinuxSoundPlayer& operator=(const LinuxSoundPlayer&) = delete;

  std::unique_ptr<AudioPlayback> playAudio(const Bytes& data, std::string& error) override;
  bool playEventSound(const std::string& eventId, std::string& error) override;

 private:
  std::string m_audioSink;
  std::string m_canberraDriver;
  ca_context* m_canberra = nullptr;
};

}  // namespace corva
