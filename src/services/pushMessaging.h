// The push-messaging service as the app uses it: the device's token and certification, the
// customer's login and consent flags at the store's push service, and received pushes looked
// up and handed to a delegate. The push client implements it; the service locator holds it.
//
// Called on the main thread only. Every completion and delegate callback runs later on the
// main queue, never inside the call that caused it.
#pragma once
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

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

class PushMessaging {
 public:
  using Completion = std::function<void(const PushResult&)>;
  virtual ~PushMessaging() = default;

  virtual void setDelegate(PushClientDelegate* delegate) = 0;
  // A received payload, or (tag "didFinish") the launch options that hold one.
  virtual void receivePush(const nlohmann::json& payload, const std::string& tag) = 0;
  virtual void registerToken(const std::vector<unsigned char>& token) = 0;
  virtual void certify() = 0;
  virtual void login(const std::string& custId, Completion completion) = 0;
  virtual void setConfig(bool notification, bool message, bool marketing,
                         Completion completion) = 0;
  virtual void setConfig(bool notification, bool message, Completion completion) = 0;
  void setConfig(bool notification, bool message) { setConfig(notification, message, nullptr); }
  virtual bool notiFlag() const = 0;
  virtual bool msgFlag() const = 0;
  virtual bool mktFlag() const = 0;
  virtual bool isReady() const = 0;
  virtual void readMsg(std::int64_t msgId, Completion completion) = 0;
  // For the automation state.
  virtual std::string tokenHex() const = 0;
  virtual std::string custId() const = 0;
};

}  // namespace corva
