/*
 * Plays sounds on Linux in two ways. playAudio builds a GStreamer playbin whose app source is fed
 * the whole sound from memory; it wraps the pipeline and the bytes in a GstPlayback, which watches
 * the bus for the end or an error. playEventSound creates one libcanberra context on first use,
 * keeps it for the player's lifetime and asks it to play a named event sound. Failures come back
 * as a null or false result, with the text in `error`.
 */
#include "desktop/sound/linuxSoundPlayer.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "desktop/gref.h"
#include "platform/log.h"

namespace corva {
namespace {

using ElementPtr = GPtr<GstElement, gst_object_unref>;
using BusPtr = GPtr<GstBus, gst_object_unref>;

// Setting "flags" to this bit alone replaces playbin's default flags, so only the audio path is
// built.
constexpr guint kPlayFlagAudio = 1u << 1;  // GST_PLAY_FLAG_AUDIO: no video, no subtitles

class GstPlayback : public AudioPlayback {
 public:
  // Takes over one reference to `data`; the destructor releases it.
  GstPlayback(ElementPtr playbin, GBytes* data) : m_playbin(std::move(playbin)), m_data(data) {}
  ~GstPlayback() override {
    // The pipeline is brought to NULL before the watch is removed and the bytes are released.
    stop();
    if (m_watch) g_source_remove(m_watch);
    g_bytes_unref(m_data);
  }

  bool start(std::string& error) {
    // Connected before the change to PLAYING, because playbin creates its source and emits
    // source-setup during that state change.
    g_signal_connect(m_playbin.get(), "source-setup", G_CALLBACK(onSourceSetup), this);
    BusPtr bus(gst_element_get_bus(m_playbin.get()));
    // The watch runs on the thread-default main context with `this` as data. The playback must
    // therefore outlive it, which is why the destructor removes it.
    m_watch = gst_bus_add_watch(bus.get(), onBusMessage, this);
    // Only a failure reported at once is caught here; a failure that shows up later arrives as an
    // ERROR message on the bus.
    if (gst_element_set_state(m_playbin.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      error = "the player cannot start";
      return false;
    }
    // Stays true until end of stream, an error or stop().
    m_playing = true;
    return true;
  }

  bool isPlaying() const override { return m_playing; }
  std::optional<std::string> error() const override { return m_error; }
  void stop() override {
    m_playing = false;
    if (m_playbin) gst_element_set_state(m_playbin.get(), GST_STATE_NULL);
  }

 private:
  // playbin made its "appsrc://" source: hand it the whole sound, then the end of stream.
  static void onSourceSetup(GstElement*, GstElement* source, gpointer data) {
    auto* self = static_cast<GstPlayback*>(data);
    GstAppSrc* appsrc = GST_APP_SRC(source);
    gst_app_src_set_size(appsrc, static_cast<gint64>(g_bytes_get_size(self->m_data)));
    gst_app_src_set_stream_type(appsrc, GST_APP_STREAM_TYPE_STREAM);
    // The buffer takes its own reference on the GBytes, so m_data remains owned by the playback.
    gst_app_src_push_buffer(appsrc, gst_buffer_new_wrapped_bytes(self->m_data));
    gst_app_src_end_of_stream(appsrc);
  }

  static gboolean onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<GstPlayback*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_EOS:
        // End of stream stops the pipeline and clears m_playing, so isPlaying() turns false.
        self->stop();
        break;
      case GST_MESSAGE_ERROR: {
        GError* raw = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message, &raw, &debug);
        GErrorPtr error(raw);
        GCharPtr details(debug);
        // Only the message is kept for error(); the debug details are freed unread.
        self->m_error = error ? error->message : "playback failed";
        self->stop();
        break;
      }
      default:
        break;
    }
    // The watch is kept for every message and lives until the destructor removes it.
    return G_SOURCE_CONTINUE;
  }

  ElementPtr m_playbin;
  GBytes* m_data;
  guint m_watch = 0;
  bool m_playing = false;
  std::optional<std::string> m_error;
};

}  // namespace

LinuxSoundPlayer::LinuxSoundPlayer(std::string audioSink, std::string canberraDriver)
    : m_audioSink(std::move(audioSink)), m_canberraDriver(std::move(canberraDriver)) {}

LinuxSoundPlayer::~LinuxSoundPlayer() {
  if (m_canberra) ca_context_destroy(m_canberra);
}

std::unique_ptr<AudioPlayback> LinuxSoundPlayer::playAudio(const Bytes& data, std::string& error) {
  GError* initError = nullptr;
  // Runs on every play; once GStreamer is initialised, later calls return at once.
  if (!gst_init_check(nullptr, nullptr, &initError)) {
    error = initError ? initError->message : "GStreamer is not available";
    if (initError) g_error_free(initError);
    return nullptr;
  }
  ElementPtr playbin(gst_element_factory_make("playbin", nullptr));
  if (!playbin) {
    error = "no playbin element";
    return nullptr;
  }
  gst_object_ref_sink(playbin.get());  // the floating reference becomes ours
  g_object_set(playbin.get(), "uri", "appsrc://", "flags", kPlayFlagAudio, nullptr);
  if (!m_audioSink.empty()) {
    GError* parseError = nullptr;
    GstElement* sink = gst_parse_bin_from_description(m_audioSink.c_str(), TRUE, &parseError);
    if (!sink) {
      error = parseError ? parseError->message : "bad audio sink";
      if (parseError) g_error_free(parseError);
      return nullptr;
    }
    g_object_set(playbin.get(), "audio-sink", sink, nullptr);
  }
  auto playback =
      std::make_unique<GstPlayback>(std::move(playbin), g_bytes_new(data.data(), data.size()));
  // On failure the playback is destroyed here, which stops the pipeline and removes its bus watch.
  if (!playback->start(error)) return nullptr;
  return playback;
}

bool LinuxSoundPlayer::playEventSound(const std::string& eventId, std::string& error) {
  // A failed creation or driver choice destroys the context and leaves it null, so the next call
  // tries again.
  if (!m_canberra) {
    int result = ca_context_create(&m_canberra);
    if (result == CA_SUCCESS && !m_canberraDriver.empty()) {
      result = ca_context_set_driver(m_canberra, m_canberraDriver.c_str());
    }
    if (result != CA_SUCCESS) {
      error = ca_strerror(result);
      if (m_canberra) ca_context_destroy(m_canberra);
      m_canberra = nullptr;
      return false;
    }
  }
  // Sound id 0; the property list ends with nullptr.
  int result = ca_context_play(m_canberra, 0, CA_PROP_EVENT_ID, eventId.c_str(),
                               CA_PROP_EVENT_DESCRIPTION, "corvamall", nullptr);
  if (result != CA_SUCCESS) {
    error = ca_strerror(result);
    return false;
  }
  return true;
}

}  // namespace corva
