// HTTP client port.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/mainQueue.h"

namespace corva {

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  Duration timeout = std::chrono::seconds(60);
  // The most answer bytes taken: the transfer is aborted (an error) as soon as it passes this.
  size_t maxBodyBytes = 16u << 20;
};

struct HttpResponse {
  int status = 0;  // 0 when no HTTP answer arrived
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::optional<std::string> error;  // transport failure (refused, timeout, TLS, ...)

  std::optional<std::string> header(const std::string& name) const;
};

// send(): callable on the main thread; `done` runs later on the main queue, exactly once.
// sendBlocking(): callable from any thread; waits for the answer or the timeout.
// TLS peers are always verified; nothing here can turn that off.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  virtual void send(const HttpRequest& request, std::function<void(HttpResponse)> done) = 0;
  virtual HttpResponse sendBlocking(const HttpRequest& request) = 0;
  // At quit, any thread: ends every sendBlocking() in flight with an error, and makes later
  // ones fail at once.
  virtual void cancelBlocking() {}
};

}  // namespace corva
