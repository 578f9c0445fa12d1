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

namespace corva {

struct PushResult {
  bool success = false;
  std::string code;
  std::string message;
};

// What the client hands over for a received push; a failure record has only `result`.
struct PushMessage {
  PushResult result;
  std::int64_t msgId = 0;
  std::optional<std::string> title;
  std::string text;
  std::optional<std::string> link;
};

class PushClientDelegate {
 public:
  virtual ~PushClientDelegate() = default;
  virtual void pushTokenRegistered(const PushResult& result) = 0;
  // `payload` is the push itself (for a launch, the one taken from the launch options).
  virtual void pushMessageReceived(const PushMessage& message, const nlohmann::json& payload,
                                   const std::string& tag) = 0;
  virtual void pushClickEventSent(const PushResult& result) { (void)result; }
  virtual void pushReadEventSent(const PushResult& result) { (void)result; }
};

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

class PushClient {
 public:
  using Completion = std::function<void(const PushResult&)>;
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

  void setDelegate(PushClientDelegate* delegate) { m_delegate = delegate; }
  // A received payload, or (tag "didFinish") the launch options that hold one.
  void receivePush(const nlohmann::json& payload, const std::string& tag);
  void registerToken(const std::vector<unsigned char>& token);
  void certify();
  void login(const std::string& custId, Completion completion);
  void setConfig(bool notification, bool message, bool marketing, Completion completion);
  void setConfig(bool notification, bool message, Completion completion = nullptr);
  bool notiFlag() const;
  bool msgFlag() const;
  bool mktFlag() const;
  bool isReady() const;
  void readMsg(std::int64_t msgId, Completion completion);

  // For the automation state.
  std::string tokenHex() const;
  std::string custId() const;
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
