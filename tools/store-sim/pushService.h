// The store's push service: devices, tokens, customers, flags and messages, the push channel
// (server-sent events on the HTTPS server) and the control path that sends pushes.
//
//   POST /pms/channel/register   {"appKey","token"} -> {"code":"000","token":hex}
//   GET  /pms/channel/stream     X-Push-Token: hex -> text/event-stream, ": ping" every 15 s
//   POST /pms/api/<name>         certification, login, getConfig, setConfig, newMsg, readMsg
//   POST /__sim/push             send a message or a raw payload; GET lists the state
//   POST /__sim/push/drop        closes every open stream
#pragma once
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

  nlohmann::json api(const std::string& name, const nlohmann::json& body, int& status);
  nlohmann::json configOf(const Device& device) const;
  Device* findDevice(const nlohmann::json& body);
  nlohmann::json control(const nlohmann::json& body, int& status);
  nlohmann::json snapshot() const;
  // Queues `data` on the streams of `token` ("" for every stream); how many took it.
  int sendTo(const std::string& token, const std::string& data);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::map<std::string, Device> devices_;
  std::vector<Message> messages_;
  std::list<std::shared_ptr<Stream>> streams_;
  std::int64_t nextMessage_ = 1;
  int nextDevice_ = 1;
};

}  // namespace storesim
