#include "support/fakeHttp.h"

#include <algorithm>

#include "platform/url.h"

namespace corva::test {
namespace {

bool matches(const std::string& target, const std::string& url) {
  if (target == url) return true;
  std::string withoutQuery = url.substr(0, url.find_first_of("?#"));
  if (target == withoutQuery) return true;
  auto parsed = Url::parse(url);
  return parsed && parsed->path == target;
}

// As a real client: an answer past the request's cap is an error, never a body.
HttpResponse capped(HttpResponse response, size_t maxBodyBytes) {
  if (response.body.size() <= maxBodyBytes) return response;
  return failure("the answer is larger than " + std::to_string(maxBodyBytes) + " bytes");
}

}  // namespace

void FakeHttp::answer(const std::string& target, HttpResponse response) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_script.emplace_back(target, std::move(response));
}

const HttpResponse* FakeHttp::scripted(const std::string& url) const {
  // The latest script line for a target wins.
  for (auto it = m_script.rbegin(); it != m_script.rend(); ++it) {
    if (matches(it->first, url)) return &it->second;
  }
  return nullptr;
}

void FakeHttp::send(const HttpRequest& request, std::function<void(HttpResponse)> done) {
  std::unique_lock<std::mutex> lock(m_lock);
  m_requests.push_back({request, false, std::this_thread::get_id()});
  if (const HttpResponse* response = scripted(request.url)) {
    HttpResponse copy = capped(*response, request.maxBodyBytes);
    lock.unlock();
    m_queue.post([done = std::move(done), copy] { done(copy); });
    return;
  }
  auto waiting = std::make_shared<Waiting>();
  waiting->url = request.url;
  waiting->maxBodyBytes = request.maxBodyBytes;
  waiting->done = std::move(done);
  m_waiting.push_back(waiting);
  lock.unlock();
  std::weak_ptr<Waiting> weak = waiting;
  waiting->timer = m_queue.postAfter(request.timeout, [this, weak] {
    auto w = weak.lock();
    if (!w) return;
    {
      std::lock_guard<std::mutex> l(m_lock);
      std::erase(m_waiting, w);
    }
    w->done(timeout());
  });
}

bool FakeHttp::respond(const std::string& target, HttpResponse response) {
  std::shared_ptr<Waiting> found;
  {
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = std::find_if(m_waiting.begin(), m_waiting.end(),
                           [&](const auto& w) { return matches(target, w->url); });
    if (it == m_waiting.end()) return false;
    found = *it;
    m_waiting.erase(it);
  }
  m_queue.cancel(found->timer);
  m_queue.post([found, response = capped(std::move(response), found->maxBodyBytes)] {
    found->done(response);
  });
  return true;
}

HttpResponse FakeHttp::sendBlocking(const HttpRequest& request) {
  std::lock_guard<std::mutex> lock(m_lock);
  m_requests.push_back({request, true, std::this_thread::get_id()});
  if (const HttpResponse* response = scripted(request.url)) {
    return capped(*response, request.maxBodyBytes);
  }
  return timeout();
}

std::vector<FakeHttp::Record> FakeHttp::requests() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_requests;
}

std::vector<std::string> FakeHttp::paths() const {
  std::vector<std::string> out;
  for (const Record& r : requests()) {
    auto parsed = Url::parse(r.request.url);
    out.push_back(parsed ? parsed->path : r.request.url);
  }
  return out;
}

size_t FakeHttp::waiting() const {
  std::lock_guard<std::mutex> lock(m_lock);
  return m_waiting.size();
}

}  // namespace corva::test
