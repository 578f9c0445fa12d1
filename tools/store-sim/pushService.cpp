/*
 * Simulates a push service: a store API that registers devices and keeps their notification flags
 * and messages, a token registry, and server-sent-event streams through which pushes reach
 * devices. Control routes pick targets and call sendTo. sendTo records each event in the token's
 * Channel and appends it to every open Stream for that token. Each stream's content provider waits
 * on wake_ and drains its queue. All maps, streams and counters are guarded by mutex_, and each
 * change a waiting stream must see is followed by wake_.notify_all(); retired tokens and one-shot
 * refusals decide what registration and stream opening answer.
 */
#include "pushService.h"

#include <openssl/rand.h>

#include <chrono>
#include <set>

namespace storesim {
namespace {
using json = nlohmann::json;

// Longest a stream's provider waits for an event before writing a ": ping" comment line instead,
// so an idle stream still sends something every 15 seconds.
constexpr auto kPingInterval = std::chrono::seconds(15);
// Limits on a channel's kept events, applied by prune: only the newest 100 stay, and any older
// than 24 hours by now() are dropped.
constexpr size_t kMaxKept = 100;
constexpr auto kKeepFor = std::chrono::hours(24);

// Reads a string member. A missing member, a non-string value or a non-object body all give "", so
// callers treat "" as absent.
std::string text(const json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// Accepts non-empty, even-length hex of at most 512 characters, in either case. Tokens from
// newToken (64 lowercase digits) always pass.
bool isHexToken(const std::string& token) {
  if (token.empty() || token.size() % 2 || token.size() > 512) return false;
  return token.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// Makes a 64-character lowercase hex token from 32 random bytes, high nibble first, so a byte 0x3f
// becomes "3f".
std::string newToken() {
  unsigned char bytes[32];
  RAND_bytes(bytes, sizeof bytes);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

// The reply shape of the store API: a "code" ("000" on success) and a "msg".
json answer(const char* code, const char* message) { return {{"code", code}, {"msg", message}}; }

// One server-sent event; every line of the text becomes a data line.
std::string eventOf(const std::string& data) {
  std::string event;
  size_t start = 0;
  for (;;) {
    size_t nl = data.find('\n', start);
    // For "a\nb" this builds "data: a\ndata: b\n", and the "\n" added on return ends the event. A
    // trailing newline in data yields an empty last data line.
    event += "data: " + data.substr(start, nl == std::string::npos ? nl : nl - start) + "\n";
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return event + "\n";
}
}  // namespace

// Flags go out as "Y"/"N" strings, the same form setConfig accepts back.
json PushService::configOf(const Device& d) const {
  return {{"notiFlag", d.noti ? "Y" : "N"},
          {"msgFlag", d.msg ? "Y" : "N"},
          {"mktFlag", d.mkt ? "Y" : "N"},
          {"quietStart", d.quietStart},
          {"quietEnd", d.quietEnd}};
}

// Looks up by the body's "deviceId". An absent id looks up "", which no id made by certification
// ("D" plus digits) matches.
PushService::Device* PushService::findDevice(const json& body) {
  auto it = devices_.find(text(body, "deviceId"));
  return it == devices_.end() ? nullptr : &it->second;
}

// Dispatches a store API call by name. The transport status stays 200 for every coded answer,
// errors included, except 400 for a non-object body and 404 for an unknown name; the outcome is
// carried in "code".
json PushService::api(const std::string& name, const json& body, int& status) {
  status = 200;
  if (!body.is_object()) {
    status = 400;
    return answer("E000", "the body is not a JSON object");
  }
  // Checked before the lock and before the name, so any call without appKey answers E001 with
  // status 200.
  if (text(body, "appKey").empty()) return answer("E001", "no appKey");
  std::lock_guard lock(mutex_);
  // certification is the only call that works without a known device: it finds one by deviceId,
  // then by uuid, or creates one.
  if (name == "certification") {
    Device* device = findDevice(body);
    const std::string uuid = text(body, "uuid");
    // If several devices share a uuid, the last one in deviceId order wins.
    if (!device && !uuid.empty()) {
      for (auto& [id, d] : devices_) {
        if (d.uuid == uuid) device = &d;
      }
    }
    if (!device) {
      char id[16];
      // Ids count up as D000001, D000002 and so on. Past six digits they grow longer, which still
      // fits the 16-byte buffer.
      std::snprintf(id, sizeof id, "D%06d", nextDevice_++);
      device = &devices_[id];
      device->deviceId = id;
    }
    // Only non-empty fields overwrite, so a repeat certification without pushToken keeps the
    // device's token.
    if (!uuid.empty()) device->uuid = uuid;
    if (!text(body, "pushToken").empty()) device->token = text(body, "pushToken");
    if (!text(body, "custId").empty()) device->custId = text(body, "custId");
    json out = answer("000", "success");
    out["deviceId"] = device->deviceId;
    out["config"] = configOf(*device);
    return out;
  }
  // Every other call needs a known device, checked before the name. An unknown name with an
  // unknown device therefore answers E101 rather than 404.
  Device* device = findDevice(body);
  if (!device) return answer("E101", "unknown device");
  if (name == "login") {
    const std::string custId = text(body, "custId");
    if (custId.empty()) return answer("E201", "no custId");
    device->custId = custId;
    return answer("000", "success");
  }
  if (name == "getConfig") {
    json out = answer("000", "success");
    out["config"] = configOf(*device);
    return out;
  }
  if (name == "setConfig") {
    // All three flags are required, and each must be exactly "Y" or "N". Nothing changes unless
    // all of them pass.
    for (const char* key : {"notiFlag", "msgFlag", "mktFlag"}) {
      std::string v = text(body, key);
      if (v != "Y" && v != "N") return answer("E301", "flags are Y or N");
    }
    device->noti = text(body, "notiFlag") == "Y";
    device->msg = text(body, "msgFlag") == "Y";
    device->mkt = text(body, "mktFlag") == "Y";
    // Quiet hours are kept unless new ones are given.
    if (!text(body, "quietStart").empty()) device->quietStart = text(body, "quietStart");
    if (!text(body, "quietEnd").empty()) device->quietEnd = text(body, "quietEnd");
    json out = answer("000", "success");
    out["config"] = configOf(*device);
    return out;
  }
  // Lists this device's unread messages in the order they were created.
  if (name == "newMsg") {
    json list = json::array();
    for (const Message& m : messages_) {
      if (m.deviceId != device->deviceId || m.read) continue;
      list.push_back({{"msgId", m.id}, {"title", m.title}, {"text", m.text}, {"link", m.link}});
    }
    json out = answer("000", "success");
    out["messages"] = list;
    return out;
  }
  if (name == "readMsg") {
    auto id = body.find("msgId");
    // msgId must be a JSON integer; "7" given as a string is refused with E401.
    if (id == body.end() || !id->is_number_integer()) return answer("E401", "no msgId");
    for (Message& m : messages_) {
      // A message of another device is not matched, so only the owning device can mark it read.
      if (m.id == id->get<std::int64_t>() && m.deviceId == device->deviceId) {
        m.read = true;
        return answer("000", "success");
      }
    }
    return answer("E402", "no such message");
  }
  // Reached only by a name that none of the branches above handled.
  status = 404;
  return answer("E404", "no such API");
}

// Kept events are appended in id order, and now() never goes back because the clock route only
// advances it. The front is therefore always the oldest, and removing from the front is enough.
void PushService::prune(Channel& channel) {
  const Time oldest = now() - kKeepFor;
  // With 101 kept, one is dropped. An event exactly 24 hours old stays, since only at < oldest
  // drops it.
  while (!channel.kept.empty() &&
         (channel.kept.size() > kMaxKept || channel.kept.front().at < oldest)) {
    channel.kept.pop_front();
  }
}

// Runs with mutex_ already held by control.
int PushService::sendTo(const std::string& token, const std::string& data, int& kept) {
  auto channel = channels_.find(token);
  if (channel == channels_.end()) return 0;
  // Ids are global across tokens and strictly rising, so a Last-Event-ID compares correctly with
  // any channel's ids.
  const std::int64_t id = nextEvent_++;
  const std::string event = "id: " + std::to_string(id) + "\n" + eventOf(data);
  // The event is kept before delivery, so a stream that reopens with an older Last-Event-ID
  // receives it again. kept counts channels that stored it, even when no stream is open.
  channel->second.kept.push_back({id, now(), event});
  prune(channel->second);
  ++kept;
  int count = 0;
  // A token may have several streams. Each gets its own queued copy, and closed ones are skipped.
  for (auto& stream : streams_) {
    if (stream->closed || stream->token != token) continue;
    stream->events.push_back(event);
    ++count;
  }
  // Wakes the waiting content providers so they drain the new event at once rather than after the
  // ping interval.
  wake_.notify_all();
  return count;
}

// Marks streams closed without removing them. Each provider sees the flag and ends its response,
// and its release callback then takes it out of streams_. Caller holds mutex_.
void PushService::closeStreams(const std::string& token) {
  for (auto& stream : streams_) {
    if (stream->token == token) stream->closed = true;
  }
  wake_.notify_all();
}

// Answers the token a device should use: a retired token's successor, a fresh token for a
// malformed one, or else the given token.
std::string PushService::registerToken(const std::string& token) {
  std::lock_guard lock(mutex_);
  std::string out = token;
  // A forgotten token has "" as successor and so gets a fresh token. The fresh token is not
  // recorded as its successor, so each later registration with it gets yet another.
  if (auto retired = retired_.find(token); retired != retired_.end()) {
    // A successor leads on, unless it was retired too.
    const std::string& next = retired->second;
    out = !next.empty() && !retired_.count(next) ? next : newToken();
  } else if (!isHexToken(token)) {
    out = newToken();
  }
  channels_[out];  // a well-formed token the service never gave (its own restart) is adopted
  return out;
}

// Checks run in a fixed order: malformed gives 401, then any queued refusal, then retired gives
// 410, then unknown gives 404. A refusal therefore overrides even a retired or unknown token.
// Caller holds mutex_.
int PushService::streamStatus(const std::string& token) {
  if (!isHexToken(token)) return 401;
  if (auto refusal = refusals_.find(token); refusal != refusals_.end()) {
    int status = refusal->second.status;
    // times counts down per stream attempt. With times 2, the first two opens get the refusal and
    // the third is judged normally.
    if (--refusal->second.times <= 0) refusals_.erase(refusal);
    return status;
  }
  if (retired_.count(token)) return 410;
  if (!channels_.count(token)) return 404;
  return 200;
}

// Test control over a token, named directly or through a device: queue stream refusals, or forget
// or renew it. streamStatus takes precedence; otherwise exactly one of forget and renew must be
// given.
json PushService::tokenControl(const json& body, int& status) {
  status = 200;
  if (!body.is_object()) return status = 400, json{{"error", "expected a JSON object"}};
  std::lock_guard lock(mutex_);
  std::string token = text(body, "token");
  // A device overrides any "token" member. A device that never registered a token has "", which
  // fails the hex check below with 404.
  if (body.contains("device")) {
    auto it = devices_.find(text(body, "device"));
    if (it == devices_.end()) return status = 404, json{{"error", "no such device"}};
    token = it->second.token;
  }
  if (!isHexToken(token)) return status = 404, json{{"error", "no such token"}};
  json out = {{"ok", true}, {"token", token}};
  if (body.contains("streamStatus")) {
    const json& given = body["streamStatus"];
    // times defaults to 1. A non-integer times becomes 0 and is refused below.
    long times = body.value("times", json(1)).is_number_integer() ? body.value("times", 1L) : 0;
    if (!given.is_number_integer() || given.get<int>() < 100 || given.get<int>() > 599 ||
        times < 1) {
      return status = 400, json{{"error", "streamStatus is an HTTP status, times a count"}};
    }
    // A later refusal for the same token replaces the earlier one along with its remaining count.
    refusals_[token] = {given.get<int>(), times};
    return out;
  }
  // Only the JSON value true counts; "true" or 1 do not.
  const bool forget = body.value("forget", json(false)) == json(true);
  const bool renew = body.value("renew", json(false)) == json(true);
  // Giving neither or both is refused with 400.
  if (forget == renew) return status = 400, json{{"error", "forget, renew or streamStatus"}};
  auto channel = channels_.find(token);
  if (channel == channels_.end()) return status = 404, json{{"error", "not a token in use"}};
  // Open streams of the token end before it changes. A new stream for the old token then answers
  // 410.
  closeStreams(token);
  if (forget) {
    // What waited for the token is gone with it, as on a real service.
    channels_.erase(channel);
    retired_[token] = "";
    return out;
  }
  // A new token for the same installation: what waited moves over, devices follow.
  std::string renewed = newToken();
  // Moving keeps event ids, so a Last-Event-ID from the old token's stream still applies on the
  // new one.
  channels_[renewed] = std::move(channel->second);
  channels_.erase(token);
  retired_[token] = renewed;
  // Devices holding the old token now hold the new one, so device and custId targets in control
  // reach it.
  for (auto& [id, d] : devices_) {
    if (d.token == token) d.token = renewed;
  }
  out["token"] = renewed;
  out["previous"] = token;
  return out;
}

// Sends one push to each chosen target. The answer gives how many streams took it ("delivered"),
// how many channels kept it ("kept") and, for messages, the new message ids.
json PushService::control(const json& body, int& status) {
  status = 200;
  if (!body.is_object()) {
    status = 400;
    return {{"error", "expected a JSON object"}};
  }
  std::lock_guard lock(mutex_);
  // Whom to send to: a device, a customer's devices, a token, or every open stream.
  std::vector<std::pair<std::string, std::string>> targets;  // token, deviceId
  // Targets come from the first member present among device, custId and token; with none of them,
  // every channel is targeted.
  if (body.contains("device")) {
    auto it = devices_.find(text(body, "device"));
    if (it == devices_.end()) return status = 404, json{{"error", "no such device"}};
    targets.emplace_back(it->second.token, it->first);
  } else if (body.contains("custId")) {
    for (auto& [id, d] : devices_) {
      if (d.custId == text(body, "custId")) targets.emplace_back(d.token, id);
    }
    if (targets.empty()) return status = 404, json{{"error", "no device of that customer"}};
  } else if (body.contains("token")) {
    std::string deviceId;
    for (auto& [id, d] : devices_) {
      if (d.token == text(body, "token")) deviceId = id;
    }
    targets.emplace_back(text(body, "token"), deviceId);
  } else {
    // Everyone: each device with a token gets a message of its own, so that its look-up
    // finds it; tokens that no device certified yet still get the push.
    std::set<std::string> covered;
    // Each token goes out once even if several devices share it; the first device in id order gets
    // the message.
    for (auto& [id, d] : devices_) {
      if (d.token.empty() || !channels_.count(d.token) || covered.count(d.token)) continue;
      covered.insert(d.token);
      targets.emplace_back(d.token, id);
    }
    for (auto& [token, channel] : channels_) {
      if (!covered.count(token)) targets.emplace_back(token, "");
    }
  }
  json out = {{"ok", true}, {"delivered", 0}};
  int delivered = 0, kept = 0;
  // rawText goes out exactly as given and payload as its compact JSON text. Neither creates
  // Message records.
  if (body.contains("rawText")) {
    for (auto& [token, id] : targets) delivered += sendTo(token, text(body, "rawText"), kept);
  } else if (body.contains("payload")) {
    for (auto& [token, id] : targets) delivered += sendTo(token, body["payload"].dump(), kept);
  } else {
    // Default case: one Message per target, stored before sending so newMsg finds it even when
    // nothing was delivered. A device target with an empty token still gets its Message.
    json ids = json::array();
    for (auto& [token, deviceId] : targets) {
      Message m{nextMessage_++, deviceId, text(body, "title"), text(body, "text"),
                text(body, "link")};
      messages_.push_back(m);
      ids.push_back(m.id);
      // The pushed payload carries the message id in "i" and its text as the alert. Title and link
      // reach the device only through newMsg.
      json payload = {{"aps", {{"alert", m.text}, {"sound", "default"}}}, {"i", m.id}};
      delivered += sendTo(token, payload.dump(), kept);
    }
    out["msgIds"] = ids;
  }
  out["delivered"] = delivered;
  out["kept"] = kept;
  return out;
}

// Read-only view of all state for tests. streams counts only open ones, and each channel lists its
// kept event ids oldest first.
json PushService::snapshot() const {
  std::lock_guard lock(mutex_);
  json devices = json::array(), messages = json::array();
  for (const auto& [id, d] : devices_) {
    json entry = {{"deviceId", id}, {"uuid", d.uuid}, {"token", d.token}, {"custId", d.custId}};
    entry.update(configOf(d));
    devices.push_back(entry);
  }
  for (const Message& m : messages_) {
    messages.push_back({{"msgId", m.id},
                        {"deviceId", m.deviceId},
                        {"title", m.title},
                        {"text", m.text},
                        {"link", m.link},
                        {"read", m.read}});
  }
  int open = 0;
  for (const auto& s : streams_) open += s->closed ? 0 : 1;
  json channels = json::array();
  for (const auto& [token, channel] : channels_) {
    json ids = json::array();
    for (const Kept& k : channel.kept) ids.push_back(k.id);
    channels.push_back({{"token", token}, {"kept", ids}});
  }
  return {{"devices", devices},
          {"messages", messages},
          {"streams", open},
          {"channels", channels},
          {"clockOffsetSeconds", clockOffset_.count()}};
}

// Wakes every waiting stream with stopping_ set, so each provider returns false and its response
// ends.
void PushService::shutdown() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
}

void PushService::addRoutes(SimServer& server) {
  server.addRoute(kStoreSite, "POST", "/pms/channel/register",
                  [this](const httplib::Request& req, const std::smatch&, httplib::Response& res) {
                    // A body that fails to parse becomes a discarded value, which is not an
                    // object, so it gets 400 like a missing appKey.
                    json body = json::parse(req.body, nullptr, false);
                    if (!body.is_object() || text(body, "appKey").empty()) {
                      return answerJson(res, 400, answer("E000", "appKey needed"));
                    }
                    json out = answer("000", "success");
                    // A missing token reads as "", which registerToken replaces with a fresh one.
                    out["token"] = registerToken(text(body, "token"));
                    answerJson(res, 200, out);
                  });
  server.addRoute(kStoreSite, "GET", "/pms/channel/stream",
                  [this](const httplib::Request& req, const std::smatch&, httplib::Response& res) {
                    std::string token = req.get_header_value("X-Push-Token");
                    // Shared by streams_ and the content provider, so the queue outlives removal
                    // from either holder.
                    auto stream = std::make_shared<Stream>();
                    stream->token = token;
                    {
                      std::lock_guard lock(mutex_);
                      // The status check and the registration into streams_ happen under one lock,
                      // so no event sent in between is lost or doubled.
                      int status = streamStatus(token);
                      if (status != 200) {
                        return answerJson(res, status, answer("E002", "unknown token"));
                      }
                      // What the device has not confirmed goes first, oldest first.
                      std::string last = req.get_header_value("Last-Event-ID");
                      std::int64_t seen = 0;
                      // Only plain digits shorter than 19 characters are parsed, which keeps stoll
                      // in range. Anything else counts as 0 and replays everything kept.
                      if (!last.empty() && last.size() < 19 &&
                          last.find_first_not_of("0123456789") == std::string::npos) {
                        seen = std::stoll(last);
                      }
                      // prune runs first so events past their age or count limit are not replayed.
                      Channel& channel = channels_[token];
                      prune(channel);
                      // Events up to the confirmed id are dropped for good. For example, kept ids
                      // 5, 6 and 7 with Last-Event-ID 6 leave only 7 queued.
                      while (!channel.kept.empty() && channel.kept.front().id <= seen) {
                        channel.kept.pop_front();
                      }
                      for (const Kept& k : channel.kept) stream->events.push_back(k.event);
                      streams_.push_back(stream);
                    }
                    res.set_header("Cache-Control", "no-store");
                    // Each call of the provider writes one chunk: everything queued, or a ping
                    // after 15 quiet seconds.
                    res.set_chunked_content_provider(
                        "text/event-stream",
                        [this, stream](size_t, httplib::DataSink& sink) {
                          std::unique_lock lock(mutex_);
                          wake_.wait_for(lock, kPingInterval, [&] {
                            return stopping_ || stream->closed || !stream->events.empty();
                          });
                          // stopping_ or closed ends the response even with events still queued.
                          if (stopping_ || stream->closed) return false;
                          std::string out;
                          if (stream->events.empty()) out = ": ping\n\n";
                          while (!stream->events.empty()) {
                            out += stream->events.front();
                            stream->events.pop_front();
                          }
                          // Unlocked before writing, so a slow client does not hold mutex_ while
                          // sendTo and other routes wait.
                          lock.unlock();
                          // A failed write returns false, which ends the stream and runs the
                          // release callback.
                          return sink.is_writable() && sink.write(out.data(), out.size());
                        },
                        [this, stream](bool) {
                          std::lock_guard lock(mutex_);
                          stream->closed = true;
                          streams_.remove(stream);
                        });
                  });
  server.addRoute(
      kStoreSite, "POST", "/pms/api/([A-Za-z]+)",
      [this](const httplib::Request& req, const std::smatch& m, httplib::Response& res) {
        int status = 200;
        // Unparseable bodies reach api as non-objects and get 400.
        json out = api(m[1].str(), json::parse(req.body, nullptr, false), status);
        answerJson(res, status, out);
      });
  server.addRoute(kBothSites, "POST", "/__sim/push",
                  [this](const httplib::Request& req, const std::smatch&, httplib::Response& res) {
                    int status = 200;
                    json out = control(json::parse(req.body, nullptr, false), status);
                    answerJson(res, status, out);
                  });
  server.addRoute(kBothSites, "GET", "/__sim/push",
                  [this](const httplib::Request&, const std::smatch&, httplib::Response& res) {
                    answerJson(res, 200, snapshot());
                  });
  server.addRoute(kBothSites, "POST", "/__sim/push/drop",
                  [this](const httplib::Request&, const std::smatch&, httplib::Response& res) {
                    std::lock_guard lock(mutex_);
                    int closed = 0;
                    // Counts only streams that were still open, then marks all of them closed.
                    for (auto& s : streams_) closed += s->closed ? 0 : 1, s->closed = true;
                    wake_.notify_all();
                    answerJson(res, 200, {{"ok", true}, {"closed", closed}});
                  });
  server.addRoute(kBothSites, "POST", "/__sim/push/token",
                  [this](const httplib::Request& req, const std::smatch&, httplib::Response& res) {
                    int status = 200;
                    json out = tokenControl(json::parse(req.body, nullptr, false), status);
                    answerJson(res, status, out);
                  });
  server.addRoute(
      kBothSites, "POST", "/__sim/push/clock",
      [this](const httplib::Request& req, const std::smatch&, httplib::Response& res) {
        json body = json::parse(req.body, nullptr, false);
        json seconds = body.is_object() ? body.value("advanceSeconds", json()) : json();
        // Negative or non-integer values are refused. The offset only grows, which keeps kept
        // events in time order for prune.
        if (!seconds.is_number_integer() || seconds.get<long>() < 0) {
          return answerJson(res, 400, {{"error", "advanceSeconds: a count of seconds"}});
        }
        std::lock_guard lock(mutex_);
        // Only now() reads the offset, so this ages kept events without changing real waits such
        // as the ping interval.
        clockOffset_ += std::chrono::seconds(seconds.get<long>());
        answerJson(res, 200, {{"ok", true}, {"clockOffsetSeconds", clockOffset_.count()}});
      });
}

}  // namespace storesim
