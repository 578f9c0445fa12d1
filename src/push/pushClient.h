// The push-messaging client: the app's side of the store's push service. It certifies the
// device, keeps the token, the customer id, the flags and the received messages in its own
// file, and looks received pushes up.
//
// Called on the main thread only. Every completion and delegate callback runs later on the
// main queue, never inside the call that caused it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/http.h"
#include "platform/mainQueue.h"
#include "platform/userDefaults.h"
#include "push/retryBackoff.h"
#include "services/pushMessaging.h"

namespace corva {

// The payload's "aps" → "alert": a text is the body; a structured alert gives its text "title"
// and "body". What is absent or of another type is "".
struct PushAlert {
  std::string title;
  std::string body;
};
PushAlert pushAlert(const nlohmann::json& payload);

// The payload's own text: the alert's title and body on two lines, or the one there is.
std::string pushAlertText(const nlohmann::json& payload);

// The message id of a payload's "i": a positive integer, or digits in a text.
std::optional<std::int64_t> pushMessageId(const nlohmann::json& payload);

class PushClient : public PushMessaging {
 public:
  struct Config {
    std::string appKey;
    std::string serviceBase;  // ends with "/"
    // Pauses before a failed certification is sent again (until one succeeds).
    RetryBackoff::Policy certificationRetry{std::chrono::seconds(2), std::chrono::minutes(5)};
  };
  // The launch-options key under which a push that started the app is handed over.
  static constexpr const char* kLaunchRemoteNotificationKey =
      "UIApplicationLaunchOptionsRemoteNotificationKey";

  // `storage` is the client's own file; `deviceUuid` answers the device identifier when asked.
  PushClient(HttpClient& http, MainQueue& queue, std::shared_ptr<SettingsBackend> storage,
             Config config, std::function<std::string()> deviceUuid);
  ~PushClient();

  void setDelegate(PushClientDelegate* delegate) override { m_delegate = delegate; }
  void receivePush(const nlohmann::json& payload, const std::string& tag) override;
  void registerToken(const std::vector<unsigned char>& token) override;
  void certify() override;
  void login(const std::string& custId, Completion completion) override;
  void setConfig(bool notification, bool message, bool marketing, Completion completion) override;
  using PushMessaging::setConfig;
  void setConfig(bool notification, bool message, Completion completion) override;
  bool notiFlag() const override;
  bool msgFlag() const override;
  bool mktFlag() const override;
  bool isReady() const override;
  void readMsg(std::int64_t msgId, Completion completion) override;
  std::string tokenHex() const override;
  std::string custId() const override;
  const Config& config() const { return m_config; }

 private:
  struct Answer {
    PushResult result;
    nlohmann::json body;
  };
  void post(const std::string& api, nlohmann::json body, std::function<void(Answer)> done);
  void failLater(Completion completion, PushResult result);
  void sendCertification(const std::string& why);
  void deliver(std::int64_t msgId, const nlohmann::json& payload, const std::string& tag);
  std::optional<PushMessage> storedMessage(std::int64_t msgId) const;
  void storeMessages(const nlohmann::json& list);
  std::string text(const std::string& key) const;
  bool flag(const std::string& key, bool fallback) const;
  void save();

  HttpClient& m_http;
  MainQueue& m_queue;
  std::shared_ptr<SettingsBackend> m_storage;
  Config m_config;
  std::function<std::string()> m_deviceUuid;
  PushClientDelegate* m_delegate = nullptr;
  Dict m_state;
  RetryBackoff m_certificationBackoff;
  MainQueue::TaskId m_certificationRetry = 0;
  unsigned m_certificationAttempt = 0;  // only the latest attempt's failure is retried
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace corva
