// A started container with the real push client on a scripted HTTP client and a fake
// notification port.
#pragma once
#include <nlohmann/json.hpp>

#include "push/pushClient.h"
#include "support/containerFixture.h"
#include "support/fakeHttp.h"
#include "support/fakeNotificationCenter.h"
#include "ui/uiToast.h"

namespace corva::test {

using nlohmann::json;

// Paths used as FakeHttp targets and matched as URL substrings by bodiesTo().
inline const char* const kCertify = "/pms/api/certification";
inline const char* const kSetConfig = "/pms/api/setConfig";
inline const std::string kOkCertify =
    R"({"code":"000","msg":"success","deviceId":"D000001","config":{"notiFlag":"Y","msgFlag":"Y","mktFlag":"N","quietStart":"2200","quietEnd":"0800"}})";
inline const std::string kOk = R"({"code":"000","msg":"success"})";

class PushTest : public ContainerFixture {
 protected:
  PushTest() {
    // The client gets its own in-memory settings file and a fixed device-id callback. Delegates
    // point at the app, so push and permission answers reach it.
    client = std::make_unique<PushClient>(http, queue, clientFile,
                                          PushClient::Config{"key", "https://pms.test/pms/"},
                                          [] { return std::string("UDID-1"); });
    services.push = client.get();
    services.notifications = &center;
    client->setDelegate(app.get());
    center.setDelegate(app.get());
  }
  std::vector<json> bodiesTo(const std::string& path) {
    std::vector<json> out;
    for (auto& r : http.requests()) {
      // Matches by substring of the URL. json::parse throws if a matching request has a body that
      // is not JSON.
      if (r.request.url.find(path) != std::string::npos) out.push_back(json::parse(r.request.body));
    }
    return out;
  }
  void certify() {
    http.answer(kCertify, reply(200, kOkCertify));
    // The certification answer must be scripted before the token arrives, because the request goes
    // out from this call. runUntilIdle() then delivers the answer.
    app->didRegisterForRemoteNotificationsWithDeviceToken(token);
    queue.runUntilIdle();
    // A failed assert returns only from certify(), so the calling test keeps running unless it
    // checks for fatal failures.
    ASSERT_TRUE(client->isReady());
  }
  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    // Only direct subviews of the window are searched, in their order there.
    for (auto& v : app->window->subviews()) {
      if (auto* t = dynamic_cast<UIToastView*>(v.get())) out.push_back(t->text());
    }
    return out;
  }

  FakeHttp http{queue};
  FakeNotificationCenter center{queue};
  std::shared_ptr<MemorySettings> clientFile = std::make_shared<MemorySettings>();
  std::unique_ptr<PushClient> client;
  // A fixed 32-byte token with every byte the same.
  std::vector<unsigned char> token = std::vector<unsigned char>(32, 0xab);
};

}  // namespace corva::test
