// The push channel: the installation's device token from the store's push service, and one
// long-lived HTTPS connection (server-sent events) on which pushes arrive.
#pragma once
#include <libsoup/soup.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "desktop/gref.h"
#include "desktop/net/extraTrust.h"
#include "platform/http.h"

namespace corva {

// Runs on the main context; nothing here blocks it. The token is kept in `tokenFile` (0600)
// and is the same on every launch of the same data folder. A dropped connection is opened
// again with growing pauses; so is a registration that failed.
class PushChannel {
 public:
  struct Callbacks {
    std::function<void(std::vector<unsigned char> token)> token;  // once per start
    std::function<void(std::string error)> failure;               // once, before any token
    std::function<void(nlohmann::json payload)> payload;
  };
  PushChannel(HttpClient& http, std::string serviceBase, std::string appKey, std::string tokenFile,
              std::shared_ptr<const ExtraTrust> extraTrust);
  ~PushChannel();
  PushChannel(const PushChannel&) = delete;
  PushChannel& operator=(const PushChannel&) = delete;

  void start(Callbacks callbacks);
  bool connected() const { return m_connected; }

 private:
  void registerInstallation();
  void openStream();
  void readLine();
  void dispatchEvent();
  void dropped(const std::string& why);
  void retryLater(void (PushChannel::*step)());
  void armWatchdog();
  static void onStreamOpened(GObject* source, GAsyncResult* result, gpointer data);
  static void onLine(GObject* source, GAsyncResult* result, gpointer data);

  HttpClient& m_http;
  std::string m_base;
  std::string m_appKey;
  std::string m_tokenFile;
  std::shared_ptr<const ExtraTrust> m_extraTrust;  // may be null
  Callbacks m_callbacks;
  std::string m_tokenHex;
  bool m_tokenDelivered = false;
  bool m_failureDelivered = false;
  bool m_connected = false;
  GRef<SoupSession> m_session;
  GRef<GCancellable> m_cancellable;
  GRef<GDataInputStream> m_lines;
  std::string m_event;
  unsigned m_backoffSeconds = 0;
  guint m_retry = 0;
  guint m_watchdog = 0;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace corva
