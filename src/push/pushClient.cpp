/*
 * Talks to the push service over JSON POSTs and keeps the client's state in one Dict, which is
 * saved through the storage backend after each change. Every request goes through post. It adds
 * the app key, turns the answer into a PushResult and calls back only while the client lives,
 * because weak copies of m_alive make late tasks no-ops. Certification stores the device id that
 * login, setConfig, readMsg and newMsg then send, and it is retried with backoff until it
 * succeeds. Received pushes are matched by message id against a stored list of at most 100
 * messages, which is fetched from the service when the id is unknown.
 */
#include "push/pushClient.h"

#include <algorithm>
#include <cctype>

#include "platform/log.h"

namespace corva {

namespace {
using json = nlohmann::json;

// The answer code that means success. Any other code makes the result a failure that still carries
// the service's code and message.
constexpr const char* kOk = "000";
// Answers above 1 MiB (1 << 20 bytes) are refused before parsing.
constexpr size_t kMaxAnswerBytes = 1 << 20;
// storeMessages drops the oldest stored messages beyond this count.
constexpr size_t kMaxStoredMessages = 100;
constexpr Duration kRequestTimeout = std::chrono::seconds(15);

// The service's flag encoding: true becomes "Y" and false becomes "N".
const char* yn(bool value) { return value ? "Y" : "N"; }

PushResult failure(std::string code, std::string message) {
  return {false, std::move(code), std::move(message)};
}

// Only a string member counts. A missing key, a number, null or an object gives nullopt, so
// callers can tell absence from an empty text.
std::optional<std::string> textMember(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
}  // namespace

// Any step that is missing or is not an object yields two empty texts. For example,
// {"aps":{"alert":"Hi"}} gives title "" and body "Hi", while an alert object with a numeric title
// keeps its body and gives title "".
PushAlert pushAlert(const json& payload) {
  if (!payload.is_object()) return {};
  auto aps = payload.find("aps");
  if (aps == payload.end() || !aps->is_object()) return {};
  auto alert = aps->find("alert");
  if (alert == aps->end()) return {};
  if (alert->is_string()) return {"", alert->get<std::string>()};
  if (!alert->is_object()) return {};
  return {textMember(*alert, "title").value_or(""), textMember(*alert, "body").value_or("")};
}

// With title "Sale" and body "Today" this returns "Sale\nToday". With only one of them it returns
// that one alone, and with neither it returns "".
std::string pushAlertText(const json& payload) {
  auto [title, body] = pushAlert(payload);
  if (title.empty()) return body;
  return body.empty() ? title : title + "\n" + body;
}

// An integer must be positive and fit in int64_t. A text must be one to 18 ASCII digits, which
// keeps stoll within range. So "0042" gives 42, while "0", "-5", "4.2" and a 19-digit text give
// nullopt.
std::optional<std::int64_t> pushMessageId(const json& payload) {
  if (!payload.is_object()) return std::nullopt;
  auto it = payload.find("i");
  if (it == payload.end()) return std::nullopt;
  if (it->is_number_integer()) {
    // An unsigned value above INT64_MAX would wrap on conversion, so it is refused first.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
    std::int64_t id = it->get<std::int64_t>();
    return id > 0 ? std::optional(id) : std::nullopt;
  }
  if (!it->is_string()) return std::nullopt;
  const std::string& digits = it->get_ref<const std::string&>();
  if (digits.empty() || digits.size() > 18 ||
      !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  std::int64_t id = std::stoll(digits);
  return id > 0 ? std::optional(id) : std::nullopt;
}

// Loads the saved state once, here. Afterwards m_state is the working copy and the file is only
// written.
PushClient::PushClient(HttpClient& http, MainQueue& queue, std::shared_ptr<SettingsBackend> storage,
                       Config config, std::function<std::string()> deviceUuid)
    : m_http(http),
      m_queue(queue),
      m_storage(std::move(storage)),
      m_config(std::move(config)),
      m_deviceUuid(std::move(deviceUuid)),
      m_state(m_storage->load()),
      m_certificationBackoff(m_config.certificationRetry) {
  // A base such as "svc" becomes "svc/", so post can append "api/login" directly. An empty base
  // stays empty, and every post then fails with NO_SERVICE.
  if (!m_config.serviceBase.empty() && m_config.serviceBase.back() != '/') {
    m_config.serviceBase += '/';
  }
}

// Expiring m_alive makes queued tasks and HTTP callbacks that captured its weak pointer return
// without touching the client. The pending certification retry is cancelled outright.
PushClient::~PushClient() {
  *m_alive = false;
  if (m_certificationRetry) m_queue.cancel(m_certificationRetry);
}

// Missing keys and non-string values both read as "". isReady relies on this for an absent device
// id.
std::string PushClient::text(const std::string& key) const {
  auto it = m_state.find(key);
  return it != m_state.end() && it->second.string() ? *it->second.string() : "";
}

// The fallback covers absent and non-boolean values: notifications and messages default on,
// marketing defaults off.
bool PushClient::flag(const std::string& key, bool fallback) const {
  auto it = m_state.find(key);
  return it != m_state.end() && it->second.boolean() ? *it->second.boolean() : fallback;
}

bool PushClient::notiFlag() const { return flag("notiFlag", true); }
bool PushClient::msgFlag() const { return flag("msgFlag", true); }
bool PushClient::mktFlag() const { return flag("mktFlag", false); }
bool PushClient::isReady() const { return !text("deviceId").empty(); }
std::string PushClient::custId() const { return text("custId"); }

// Gives empty text until registerToken has stored a token.
std::string PushClient::tokenHex() const {
  auto it = m_state.find("token");
  return it != m_state.end() && it->second.bytes() ? hexString(*it->second.bytes()) : "";
}

// A failed write is only logged; the in-memory state keeps the change.
void PushClient::save() {
  if (!m_storage->save(m_state))
    diag(">>>>>> %s - the client's file was not written", "PushClient");
}

// Posts the result instead of calling at once, so a completion never runs inside the call that
// failed.
void PushClient::failLater(Completion completion, PushResult result) {
  if (!completion) return;
  m_queue.post([alive = std::weak_ptr<bool>(m_alive), completion = std::move(completion),
                result = std::move(result)] {
    if (alive.lock()) completion(result);
  });
}

void PushClient::post(const std::string& api, json body, std::function<void(Answer)> done) {
  // Even this local failure is delivered through the queue, which keeps every answer asynchronous.
  if (m_config.serviceBase.empty()) {
    m_queue.post([alive = std::weak_ptr<bool>(m_alive), done = std::move(done)] {
      if (alive.lock()) done({failure("NO_SERVICE", "no push service address"), nullptr});
    });
    return;
  }
  body["appKey"] = m_config.appKey;
  HttpRequest request;
  request.method = "POST";
  request.url = m_config.serviceBase + "api/" + api;
  request.headers = {{"Content-Type", "application/json"}};
  // Invalid UTF-8 in any text is replaced rather than making dump throw.
  request.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
  request.timeout = kRequestTimeout;
  std::weak_ptr<bool> alive = m_alive;
  // Once the client is gone the callback drops the answer, and done is never called.
  m_http.send(request, [alive, api, done = std::move(done)](HttpResponse response) {
    if (!alive.lock()) return;
    Answer answer;
    // Checks run in order: transport error, a status other than 200, an oversize body, then the
    // JSON content. The first one that applies decides the code.
    if (response.error) {
      answer.result = failure("NETWORK", *response.error);
    } else if (response.status != 200) {
      answer.result = failure("HTTP_" + std::to_string(response.status),
                              "the service answered " + std::to_string(response.status));
    } else if (response.body.size() > kMaxAnswerBytes) {
      answer.result = failure("TOO_LARGE", "the answer is too large");
    } else {
      // Parsing without exceptions yields a discarded value for bad JSON, which the next check
      // catches.
      answer.body = json::parse(response.body, nullptr, false);
      auto code = answer.body.is_object() ? textMember(answer.body, "code") : std::nullopt;
      if (answer.body.is_discarded()) {
        answer.result = failure("NOT_JSON", "the answer is not JSON");
      } else if (!code) {
        answer.result = failure("BAD_ANSWER", "the answer has no code");
      } else {
        std::string message = textMember(answer.body, "msg").value_or("");
        // A well-formed answer with code "000" succeeds. Any other code is a failure carrying the
        // service's own code and msg.
        answer.result = {*code == kOk, *code, message};
      }
    }
    if (!answer.result.success) {
      diag(">>>>>> PushClient - %s failed: %s %s", api.c_str(), answer.result.code.c_str(),
           answer.result.message.c_str());
    }
    done(std::move(answer));
  });
}

// Stores the raw bytes first, so the certification sent next carries the token's hex form.
void PushClient::registerToken(const std::vector<unsigned char>& token) {
  m_state["token"] = Bytes(token.begin(), token.end());
  save();
  sendCertification("token");
}

void PushClient::certify() { sendCertification("no token"); }

// Sends the device uuid with the stored token, customer id and device id; empty values go as empty
// texts.
void PushClient::sendCertification(const std::string& why) {
  // A new certification replaces a retry that was waiting.
  if (m_certificationRetry) m_queue.cancel(m_certificationRetry);
  m_certificationRetry = 0;
  // Each attempt gets a number, so a late answer to an older request skips retry handling and at
  // most one retry is scheduled.
  const unsigned attempt = ++m_certificationAttempt;
  json body = {{"uuid", m_deviceUuid ? m_deviceUuid() : ""},
               {"pushToken", tokenHex()},
               {"custId", custId()},
               {"deviceId", text("deviceId")}};
  diag(">>>>>> PushClient - certification (%s, failed before: %u), token %s", why.c_str(),
       m_certificationBackoff.failures(), redact(tokenHex()).c_str());
  post("certification", std::move(body), [this, attempt, why](Answer answer) {
    // A success answer without a non-empty deviceId is turned into a failure, so it is retried
    // like one.
    if (answer.result.success) {
      auto deviceId = textMember(answer.body, "deviceId");
      if (!deviceId || deviceId->empty()) {
        answer.result = failure("BAD_ANSWER", "the answer has no deviceId");
      } else {
        m_state["deviceId"] = *deviceId;
        // Flags the service keeps for this device (a new device gets its defaults).
        if (auto c = answer.body.find("config"); c != answer.body.end() && c->is_object()) {
          for (const char* key : {"notiFlag", "msgFlag", "mktFlag"}) {
            // Any text other than "Y", such as "N" or "y", stores false.
            if (auto v = textMember(*c, key)) m_state[key] = *v == "Y";
          }
          for (const char* key : {"quietStart", "quietEnd"}) {
            if (auto v = textMember(*c, key)) m_state[key] = *v;
          }
        }
        save();
      }
    }
    // An answer that is no longer the latest may still have stored a device id above, but it
    // leaves the backoff and the retry to the newer attempt.
    if (attempt == m_certificationAttempt) {
      if (answer.result.success) {
        m_certificationBackoff.reset();
      } else {
        // Without a device id every later call would name no device: try again until the
        // service takes it.
        Duration pause = m_certificationBackoff.next();
        diag(">>>>>> PushClient - certification again in %lld ms",
             static_cast<long long>(pause.count()));
        m_certificationRetry =
            m_queue.postAfter(pause, [this, alive = std::weak_ptr<bool>(m_alive), why] {
              if (!alive.lock()) return;
              m_certificationRetry = 0;
              sendCertification(why);
            });
      }
    }
    // The delegate hears every answer, including ones that are later retried.
    if (m_delegate) m_delegate->pushTokenRegistered(answer.result);
  });
}

void PushClient::login(const std::string& custId, Completion completion) {
  // The site hands over "(null)" for a login without a member id.
  if (custId.empty() || custId == "(null)") {
    diag(">>>>>> PushClient - login without a customer id");
    return failLater(std::move(completion), failure("EMPTY_ID", "no customer id"));
  }
  json body = {{"deviceId", text("deviceId")},
               {"uuid", m_deviceUuid ? m_deviceUuid() : ""},
               {"custId", custId}};
  // The customer id is stored only after the service accepts it, so a failed login keeps the
  // previous one.
  post("login", std::move(body), [this, custId, completion](Answer answer) {
    if (answer.result.success) {
      m_state["custId"] = custId;
      save();
    }
    if (completion) completion(answer.result);
  });
}

void PushClient::setConfig(bool notification, bool message, bool marketing, Completion completion) {
  // Quiet hours are sent back as stored, so changing the flags does not clear them.
  json body = {{"deviceId", text("deviceId")},     {"notiFlag", yn(notification)},
               {"msgFlag", yn(message)},           {"mktFlag", yn(marketing)},
               {"quietStart", text("quietStart")}, {"quietEnd", text("quietEnd")}};
  post("setConfig", std::move(body),
       [this, notification, message, marketing, completion](Answer answer) {
         // The stored flags follow the service only on success. A failure leaves the previous
         // values, which the getters keep reporting.
         if (answer.result.success) {
           m_state["notiFlag"] = notification;
           m_state["msgFlag"] = message;
           m_state["mktFlag"] = marketing;
           save();
         }
         if (completion) completion(answer.result);
       });
}

void PushClient::setConfig(bool notification, bool message, Completion completion) {
  // Keeps the stored marketing flag, which is false when none is stored.
  setConfig(notification, message, mktFlag(), std::move(completion));
}

void PushClient::readMsg(std::int64_t msgId, Completion completion) {
  // Wraps the completion so the delegate is told of every outcome, including the local NO_MSG_ID
  // failure.
  Completion done = [this, completion](const PushResult& result) {
    if (m_delegate) m_delegate->pushReadEventSent(result);
    if (completion) completion(result);
  };
  if (msgId <= 0) {
    // A failure record carries no id: nothing to report.
    return failLater(std::move(done), failure("NO_MSG_ID", "no message id"));
  }
  json body = {{"deviceId", text("deviceId")}, {"msgId", msgId}};
  post("readMsg", std::move(body), [done](Answer answer) { done(answer.result); });
}

// Searches the stored list in order for the first entry with this id. A hit is reported as a
// success with the service's success code, and a missing text reads as "".
std::optional<PushMessage> PushClient::storedMessage(std::int64_t msgId) const {
  auto it = m_state.find("messages");
  if (it == m_state.end() || !it->second.array()) return std::nullopt;
  for (const Value& item : *it->second.array()) {
    const Dict* d = item.dict();
    if (!d) continue;
    auto id = d->find("msgId");
    if (id == d->end() || id->second.integerValue() != msgId) continue;
    PushMessage message;
    message.result = {true, kOk, "success"};
    message.msgId = msgId;
    auto get = [&](const char* key) -> std::optional<std::string> {
      auto f = d->find(key);
      return f != d->end() && f->second.string() ? std::optional(*f->second.string())
                                                 : std::nullopt;
    };
    message.title = get("title");
    message.text = get("text").value_or("");
    message.link = get("link");
    return message;
  }
  return std::nullopt;
}

// Appends each listed message whose msgId passes pushMessageId and is not already saved, then
// keeps only the newest 100. With 98 stored and 5 new, the first 3 are erased.
void PushClient::storeMessages(const json& list) {
  if (!list.is_array()) return;
  Array stored;
  if (auto it = m_state.find("messages"); it != m_state.end() && it->second.array()) {
    stored = *it->second.array();
  }
  for (const json& item : list) {
    if (!item.is_object()) continue;
    // Reusing pushMessageId gives stored ids the same rules as push payloads. A missing msgId
    // becomes null and the item is skipped.
    auto id = pushMessageId(json{{"i", item.value("msgId", json())}});
    if (!id || storedMessage(*id)) continue;
    Dict d{{"msgId", *id}};
    for (const char* key : {"title", "text", "link"}) {
      if (auto v = textMember(item, key)) d[key] = *v;
    }
    stored.push_back(std::move(d));
  }
  if (stored.size() > kMaxStoredMessages) {
    stored.erase(stored.begin(), stored.end() - static_cast<std::ptrdiff_t>(kMaxStoredMessages));
  }
  m_state["messages"] = std::move(stored);
  save();
}

void PushClient::receivePush(const json& given, const std::string& tag) {
  // A push that launched the app arrives wrapped under the launch-options key, and only the
  // "didFinish" tag unwraps it.
  json payload = given;
  if (tag == "didFinish" && given.is_object() && given.contains(kLaunchRemoteNotificationKey)) {
    payload = given[kLaunchRemoteNotificationKey];
  }
  auto msgId = pushMessageId(payload);
  // Without an id the delegate still gets a failure record, queued so it never runs inside this
  // call.
  if (!msgId) {
    diag(">>>>>> PushClient - a push without a usable message id (%s)", tag.c_str());
    m_queue.post([this, alive = std::weak_ptr<bool>(m_alive), payload, tag] {
      if (!alive.lock() || !m_delegate) return;
      PushMessage record;
      record.result = failure("NO_MSG_ID", "the push has no message id");
      m_delegate->pushMessageReceived(record, payload, tag);
    });
    return;
  }
  // A known id is delivered from storage without any request.
  if (storedMessage(*msgId)) {
    m_queue.post([this, alive = std::weak_ptr<bool>(m_alive), id = *msgId, payload, tag] {
      if (alive.lock()) deliver(id, payload, tag);
    });
    return;
  }
  // An unknown id fetches the device's new messages. Delivery happens even when that fetch fails,
  // and then reports NOT_FOUND unless the id was already stored.
  post("newMsg", {{"deviceId", text("deviceId")}},
       [this, id = *msgId, payload, tag](Answer answer) {
         if (answer.result.success) storeMessages(answer.body.value("messages", json()));
         deliver(id, payload, tag);
       });
}

// Without a delegate the message is neither looked up nor reported.
void PushClient::deliver(std::int64_t msgId, const json& payload, const std::string& tag) {
  if (!m_delegate) return;
  std::optional<PushMessage> message = storedMessage(msgId);
  if (!message) {
    PushMessage record;
    record.result = failure("NOT_FOUND", "message " + std::to_string(msgId) + " not found");
    return m_delegate->pushMessageReceived(record, payload, tag);
  }
  m_delegate->pushMessageReceived(*message, payload, tag);
}

}  // namespace corva
