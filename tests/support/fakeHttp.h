// A scripted HTTP client for unit tests: records every request and answers from a script, by
// the test's hand, or with a timeout on the virtual clock.
#pragma once
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/http.h"
#include "platform/mainQueue.h"

namespace corva::test {

// An HTTP answer with a status and a body.
inline HttpResponse reply(int status, std::string body) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  return r;
}
// A transport failure: no HTTP answer at all.
inline HttpResponse failure(std::string error) {
  HttpResponse r;
  r.error = std::move(error);
  return r;
}

class FakeHttp : public HttpClient {
 public:
  // `queue` is where send() answers (the test's manual queue).
  explicit FakeHttp(MainQueue& queue) : m_queue(queue) {}

  // Every later request to `target` gets `response`. A target is a whole URL, a URL without its
  // query, or a path ("/estore/kr/ko/getSplashVersion").
  void answer(const std::string& target, HttpResponse response);
  // Answers the oldest waiting send() to `target`; false when none waits.
  bool respond(const std::string& target, HttpResponse response);

  // Unscripted requests: send() waits for respond() or, when its timeout passes on the queue's
  // clock, gets a timeout error; sendBlocking() gets the timeout error at once.
  void send(const HttpRequest& request, std::function<void(HttpResponse)> done) override;
  HttpResponse sendBlocking(const HttpRequest& request) override;

  struct Record {
    HttpRequest request;
    bool blocking = false;
    std::thread::id thread;
  };
  std::vector<Record> requests() const;
  // Paths of the requests so far, in order.
  std::vector<std::string> paths() const;
  size_t waiting() const;

  static HttpResponse timeout() { return failure("The request timed out."); }

 private:
  struct Waiting {
    std::string url;
    size_t maxBodyBytes = 0;
    std::function<void(HttpResponse)> done;
    MainQueue::TaskId timer;
  };
  const HttpResponse* scripted(const std::string& url) const;

  MainQueue& m_queue;
  mutable std::mutex m_lock;
  std::vector<std::pair<std::string, HttpResponse>> m_script;
  std::vector<Record> m_requests;
  std::vector<std::shared_ptr<Waiting>> m_waiting;
};

}  // namespace corva::test
