// Arbitrary push input into the push handling:
//  - any payload text, as JSON or not, handed to the client: exactly one message callback, a
//    failure record unless the id is usable, and the payload's own text is always readable;
//  - any service answer to the message look-up: stored or refused, never a crash;
//  - any link text rebuilt on the store's address: absent, or an http(s) URL of printable
//    ASCII with "isAppConnect=Y" in its query.
// The input is split at the first two NUL bytes: payload, link, look-up answer.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "platform/log.h"
#include "platform/url.h"
#include "push/pushClient.h"
#include "push/pushLink.h"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

std::string take(const char*& p, const char* end) {
  const char* start = p;
  while (p < end && *p != '\0') ++p;
  std::string part(start, p);
  if (p < end) ++p;
  return part;
}

class Queue : public corva::MainQueue {
 public:
  void post(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  TaskId postAfter(corva::Duration, std::function<void()> task) override {
    post(std::move(task));
    return tasks.size();
  }
  void cancel(TaskId) override {}
  void run() {
    while (!tasks.empty()) {
      auto task = std::move(tasks.front());
      tasks.pop_front();
      task();
    }
  }
  std::deque<std::function<void()>> tasks;
};

class Http : public corva::HttpClient {
 public:
  Http(Queue& queue) : m_queue(queue) {}
  void send(const corva::HttpRequest&, std::function<void(corva::HttpResponse)> done) override {
    corva::HttpResponse response;
    response.status = 200;
    response.body = answer;
    m_queue.post([done, response] { done(response); });
  }
  corva::HttpResponse sendBlocking(const corva::HttpRequest&) override { return {}; }
  std::string answer;

 private:
  Queue& m_queue;
};

class Storage : public corva::SettingsBackend {
 public:
  corva::Dict load() override { return {{"deviceId", "D1"}}; }
  bool save(const corva::Dict&) override { return true; }
};

class Delegate : public corva::PushClientDelegate {
 public:
  void pushTokenRegistered(const corva::PushResult&) override {}
  void pushMessageReceived(const corva::PushMessage& message, const nlohmann::json& payload,
                           const std::string&) override {
    ++calls;
    if (message.result.success) require(message.msgId > 0);
    // What the fallback alert and the desktop notification show.
    std::string text = corva::pushAlertText(payload);
    require(nlohmann::json(text)
                .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                .size() >= 2);
  }
  int calls = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (corva::setLogSink([](const std::string&) {}), true);
  (void)quiet;
  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  const std::string payloadText = take(p, end);
  const std::string link = take(p, end);
  const std::string answer(p, end);

  nlohmann::json payload = nlohmann::json::parse(payloadText, nullptr, false);
  if (payload.is_discarded()) payload = payloadText;  // a payload of another shape
  auto id = corva::pushMessageId(payload);
  if (id) require(*id > 0);

  Queue queue;
  Http http(queue);
  http.answer = answer;
  Delegate delegate;
  {
    corva::PushClient client(http, queue, std::make_shared<Storage>(),
                             corva::PushClient::Config{"key", "https://pms.test/pms/"}, nullptr);
    client.setDelegate(&delegate);
    client.receivePush(payload, "didReceive");
    client.receivePush({{corva::PushClient::kLaunchRemoteNotificationKey, payload}}, "didFinish");
    queue.run();
    require(delegate.calls == 2);
  }

  auto rebuilt = corva::rebuildPushLink(link, "https://m.corvadin.co.kr");
  if (rebuilt) {
    for (unsigned char c : *rebuilt) require(c > 0x20 && c < 0x7f);
    auto url = corva::Url::parse(*rebuilt);
    require(url && (url->scheme == "https" || url->scheme == "http") && !url->host.empty());
    require(url->query && url->query->find("isAppConnect=Y") != std::string::npos);
  }
  return 0;
}
