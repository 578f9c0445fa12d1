// The store's push service: devices, tokens, customers, flags and messages, the push channel
// (server-sent events on the HTTPS server) and the control path that sends pushes.
//
//   POST /pms/channel/register   {"appKey","token"} -> {"code":"000","token":hex}
//   GET  /pms/channel/stream     X-Push-Token: hex [Last-Event-ID: n] -> text/event-stream,
//                                every event with an "id:" line, ": ping" every 15 s
//   POST /pms/api/<name>         certification, login, getConfig, setConfig, newMsg, readMsg
//   POST /__sim/push             send a message or a raw payload; GET lists the state
//   POST /__sim/push/drop        closes every open stream
//   POST /__sim/push/token       forget a token, hand out a new one, answer its stream with a
//   status POST /__sim/push/clock       moves the service's clock forward
//
// Like a real push service it keeps what it sent to a token (at most 100 events, for 24 hours)
// until a stream opened with a Last-Event-ID shows that the device has it; a stream sends
// what is kept after that id first. A token it forgot answers 410, one it never gave 404.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "simServer.h"

namespace storesim {

class PushService {
 public:
  void addRoutes(SimServer& server);
  // Ends the open streams so the servers can stop.
  void shutdown();

 private:
  struct Device {
    std::string deviceId, uuid, token, custId;
    bool noti = true, msg = true, mkt = false;
    std::string quietStart = "2200", quietEnd = "0800";
  };
  struct Message {
    std::int64_t id = 0;
    std::string deviceId, title, text, link;
    bool read = false;
  };
  struct Stream {
    std::string token;
    std::deque<std::string> events;
    bool closed = false;
  };
  using Time = std::chrono::steady_clock::time_point;
  struct Kept {
    std::int64_t id = 0;
    Time at;
    std::string event;
  };
  // One token the service handed out: what was sent to it and not yet confirmed.
  struct Channel {
    std::deque<Kept> kept;
  };
  struct Refusal {
    int status = 0;
    long times = 0;
  };

  nlohmann::json api(const std::string& name, const nlohmann::json& body, int& status);
  nlohmann::json configOf(const Device& device) const;
  Device* findDevice(const nlohmann::json& body);
  nlohmann::json control(const nlohmann::json& body, int& status);
  nlohmann::json snapshot() const;
  // Keeps `data` as the next event of `token` and writes it to the token's open streams; how
  // many streams took it (none, and nothing kept, for a token the service does not know).
  int sendTo(const std::string& token, const std::string& data, int& kept);
  nlohmann::json tokenControl(const nlohmann::json& body, int& status);
  std::string registerToken(const std::string& token);
  // The stream's status for `token` (200 to open it), counting one use of a refusal.
  int streamStatus(const std::string& token);
  void prune(Channel& channel);
  Time now() const { return std::chrono::steady_clock::now() + clockOffset_; }
  void closeStreams(const std::string& token);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::string, Device> devices_;
  std::vector<Message> messages_;
  std::list<std::shared_ptr<Stream>> streams_;
  std::map<std::string, Channel> channels_;     // by token
  std::map<std::string, std::string> retired_;  // a forgotten token -> "", a renewed one -> new
  std::map<std::string, Refusal> refusals_;     // by token
  std::int64_t nextEvent_ = 1;
  std::chrono::seconds clockOffset_{0};
  std::int64_t nextMessage_ = 1;
  int nextDevice_ = 1;
};

}  // namespace storesim
