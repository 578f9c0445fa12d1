// The push channel: the installation's device token from the store's push service, and one
// long-lived HTTPS connection (server-sent events) on which pushes arrive.
#pragma once
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/gref.h"
#include "desktop/net/extraTrust.h"
#include "platform/http.h"
#include "push/retryBackoff.h"

namespace corva {

struct PushChannelTuning {
  RetryBackoff::Policy backoff{std::chrono::seconds(1), std::chrono::seconds(60)};
  std::function<double()> random;      // the jitter's draw in [0, 1); null: a generator of its own
  GNetworkMonitor* monitor = nullptr;  // null: the system's
};

// Runs on the main context; nothing here blocks it.
//
// The state file (0600) keeps the token, the same on every launch of the same data folder, and
// the id of the last event that arrived, sent as Last-Event-ID so that the service hands over
// what was sent while the app was away. A dropped connection or a failed registration is tried
// again after a growing, jittered pause, at once when the network comes back. A stream that
// says the token is unknown (401, 404, 410) registers again; a new token is handed on.
class PushChannel {
 public:
  struct Callbacks {
    // At start, and again whenever the service hands out another token.
    std::function<void(std::vector<unsigned char> token)> token;
    std::function<void(std::string error)> failure;  // once, before any token
    std::function<void(nlohmann::json payload)> payload;
  };
  // Longer lines drop the connection: nothing the service sends is near this.
  static constexpr size_t kMaxLineBytes = 64 * 1024;

  PushChannel(HttpClient& http, std::string serviceBase, std::string appKey, std::string stateFile,
              std::shared_ptr<const ExtraTrust> extraTrust, PushChannelTuning tuning = {});
  ~PushChannel();
  PushChannel(const PushChannel&) = delete;
  PushChannel& operator=(const PushChannel&) = delete;

  void start(Callbacks callbacks);
  bool connected() const { return m_connected; }
  // Whether a pause before the next attempt is running (tests, automation).
  bool retryWaiting() const { return m_retry != 0; }
  const std::string& lastEventId() const { return m_lastEventId; }

 private:
  using Step = void (PushChannel::*)();
  void registerInstallation();
  void openStream();
  void readChunk();
  // False when the connection was dropped while reading `data`.
  bool feed(const char* data, size_t size);
  bool line(const std::string& text);
  void dispatchEvent();
  void dropped(const std::string& why);
  void tokenRefused(unsigned status);
  void retryLater(Step step);
  void retryNow();
  void networkChanged(bool available);
  void armWatchdog();
  void saveState();
  static void onStreamOpened(GObject* source, GAsyncResult* result, gpointer data);
  static void onChunk(GObject* source, GAsyncResult* result, gpointer data);

  HttpClient& m_http;
  std::string m_base;
  std::string m_appKey;
  std::string m_stateFile;
  std::shared_ptr<const ExtraTrust> m_extraTrust;  // may be null
  RetryBackoff m_backoff;
  GRef<GNetworkMonitor> m_monitor;
  Callbacks m_callbacks;
  std::string m_tokenHex;
  std::string m_lastEventId;
  std::string m_refusedToken;       // the token the stream last refused
  bool m_freshTokenNeeded = false;  // it refused the token that was just registered
  bool m_tokenDelivered = false;
  bool m_failureDelivered = false;
  bool m_connected = false;
  bool m_networkLost = false;
  bool m_reconnectAtOnce = false;
  GRef<SoupSession> m_session;
  GRef<GCancellable> m_cancellable;
  GRef<GInputStream> m_input;
  // The event being read: its line so far, its data lines, its id line.
  std::string m_line;
  bool m_afterCarriageReturn = false;
  std::string m_data;
  bool m_hasData = false;
  std::optional<std::string> m_eventId;
  Step m_retryStep = nullptr;
  guint m_retry = 0;
  guint m_watchdog = 0;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace corva
