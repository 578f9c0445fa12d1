/*
 * Keeps the app connected to a push service that speaks server-sent events. start restores the
 * token and the last event id from the state file, then registerInstallation POSTs through
 * HttpClient to get a token. openStream then opens a long GET on its own Soup session, and each
 * chunk passes through feed and line into dispatchEvent, which hands JSON payloads to the
 * callbacks. Failures reach dropped or tokenRefused, which schedule a single pending step through
 * retryLater with backoff; a silence watchdog and the network monitor cut dead connections. Each
 * async callback checks a weak_ptr to m_alive, so it does nothing once the channel is gone,
 * including when a callback itself destroyed it.
 */
#include "desktop/pushChannel.h"

#include <algorithm>
#include <cstring>

#include "desktop/net/systemTrust.h"
#include "desktop/storage/atomicFile.h"
#include "platform/log.h"
#include "platform/value.h"

namespace corva {

namespace {
using json = nlohmann::json;

// The service sends a comment line at least every 15 seconds; silence beyond this is a
// connection that died without telling.
constexpr guint kSilenceSeconds = 45;
// The limit on one event's joined data lines (1 MiB); past it the event is discarded but the
// stream stays open.
constexpr size_t kMaxEventBytes = 1 << 20;
// At most this many bytes are asked for per asynchronous read.
constexpr size_t kReadBytes = 16 * 1024;
// Ids are sent back in the Last-Event-ID header, so they are kept short.
constexpr size_t kMaxEventIdBytes = 256;

// A device token: hex text of at most 256 bytes.
std::optional<Bytes> tokenBytes(const std::string& hex) {
  // 512 hex characters are 256 bytes. Longer text is refused before decoding, and bytesOfHex rules
  // on the rest.
  return hex.size() > 512 ? std::nullopt : bytesOfHex(hex);
}

// An id goes back in a request header: printable ASCII only, and short.
bool usableEventId(const std::string& id) {
  // Only 0x20 to 0x7E pass; a CR or LF in an id would break the header it is sent in.
  return id.size() <= kMaxEventIdBytes &&
         std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// Both ends are trimmed with g_ascii_isspace, so a token line "ab12\r" from a CRLF file becomes
// "ab12".
std::string trimmed(std::string text) {
  auto space = [](char c) { return g_ascii_isspace(c); };
  text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), space));
  text.erase(std::find_if_not(text.rbegin(), text.rend(), space).base(), text.end());
  return text;
}

// A heap context for each Soup or GIO async call, freed by the callback. The weak_ptr tells
// whether the channel still exists when GIO delivers the result, which it does even after a
// cancel.
struct Call {
  PushChannel* self;
  std::weak_ptr<bool> alive;
};
}  // namespace

PushChannel::PushChannel(HttpClient& http, std::string serviceBase, std::string appKey,
                         std::string stateFile, std::shared_ptr<const ExtraTrust> extraTrust,
                         PushChannelTuning tuning)
    : m_http(http),
      m_base(std::move(serviceBase)),
      m_appKey(std::move(appKey)),
      m_stateFile(std::move(stateFile)),
      m_extraTrust(std::move(extraTrust)),
      m_backoff(tuning.backoff, std::move(tuning.random)),
      m_monitor(tuning.monitor ? tuning.monitor : g_network_monitor_get_default()),
      m_session(GRef<SoupSession>::adopt(soup_session_new())) {
  // A base without a trailing slash gets one, so "channel/register" is appended as a path segment.
  if (!m_base.empty() && m_base.back() != '/') m_base += '/';
  // The stream lives as long as it likes; the watchdog notices a dead one.
  soup_session_set_timeout(m_session.get(), 0);
  // The session trusts the system authorities; the app's extra ones are added per message in
  // openStream.
  soup_session_set_tls_database(m_session.get(), systemTrustDatabase());
  // The monitor may be null; then the channel never reacts to the network coming back.
  if (m_monitor) {
    g_signal_connect(m_monitor.get(), "network-changed",
                     G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer self) {
                       static_cast<PushChannel*>(self)->networkChanged(available);
                     }),
                     this);
  }
}

// The timers and the monitor handler hold a raw this, so they are removed here. Cancelling makes a
// pending read or send finish, and its callback finds the weak_ptr expired once m_alive is
// destroyed with the object.
PushChannel::~PushChannel() {
  *m_alive = false;
  if (m_monitor) g_signal_handlers_disconnect_by_data(m_monitor.get(), this);
  if (m_retry) g_source_remove(m_retry);
  if (m_watchdog) g_source_remove(m_watchdog);
  if (m_cancellable) g_cancellable_cancel(m_cancellable.get());
}

// The saved state must be read before registering, because registration offers the saved token
// back.
void PushChannel::start(Callbacks callbacks) {
  m_callbacks = std::move(callbacks);
  // Line 1: the token; line 2: the last event's id (absent in files of older versions).
  FileRead stored = readWholeFile(m_stateFile);
  // With no file, nothing is restored and registration starts with an empty token.
  if (stored.contents) {
    const std::string& text = *stored.contents;
    size_t newline = text.find('\n');
    std::string token = trimmed(text.substr(0, newline));
    // The id is kept only together with a well-formed token; a bad first line discards both.
    if (tokenBytes(token)) {
      m_tokenHex = token;
      if (newline != std::string::npos) {
        std::string rest = text.substr(newline + 1);
        // "ab12\n42\n" gives the token "ab12" and the id "42". The id is not trimmed, so "42\r"
        // fails usableEventId and is dropped.
        std::string id = rest.substr(0, rest.find('\n'));
        if (usableEventId(id)) m_lastEventId = id;
      }
    }
  }
  registerInstallation();
}

void PushChannel::saveState() {
  // Always two lines; with no id the file is "token\n\n", which start reads back as an empty id.
  if (!writeFileAtomically(m_stateFile, m_tokenHex + "\n" + m_lastEventId + "\n")) {
    diag(">>>>>> PushChannel - the channel's state could not be kept");
  }
}

// Only one retry is pending at a time: a new one replaces the old, and m_retryStep records which
// step to run when it fires.
void PushChannel::retryLater(Step step) {
  if (m_retry) g_source_remove(m_retry);
  Duration pause = m_backoff.next();
  m_retryStep = step;
  m_retry = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(pause.count()),
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<PushChannel*>(data);
        // Cleared before the step runs, so the step may schedule a new retry of its own.
        self->m_retry = 0;
        (self->*(self->m_retryStep))();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

// Acts only when a retry is pending; it resets the backoff and runs the recorded step at once.
void PushChannel::retryNow() {
  if (!m_retry) return;
  g_source_remove(m_retry);
  m_retry = 0;
  m_backoff.reset();
  (this->*m_retryStep)();
}

// A loss is only noted here; the connection is left as it is until the network returns or the
// watchdog fires.
void PushChannel::networkChanged(bool available) {
  if (!available) {
    m_networkLost = true;
    return;
  }
  // The mark is cleared on every return of the network, whichever branch follows.
  const bool wasLost = std::exchange(m_networkLost, false);
  if (m_retry) {
    diag(">>>>>> PushChannel - the network is back; trying now");
    retryNow();
  } else if (wasLost && m_connected && m_cancellable) {
    // A connection from before the loss is most likely dead; the watchdog would take 45 s.
    diag(">>>>>> PushChannel - the network is back; connecting again");
    // The cancel makes the pending read fail and reach dropped, and this flag makes dropped
    // reconnect at once instead of after a backoff pause.
    m_reconnectAtOnce = true;
    g_cancellable_cancel(m_cancellable.get());
  }
}

void PushChannel::registerInstallation() {
  HttpRequest request;
  request.method = "POST";
  request.url = m_base + "channel/register";
  request.headers = {{"Content-Type", "application/json"}};
  // The token is offered back (the service may know its successor, or take it again) unless
  // the stream refused it right after it was registered.
  request.body = json{{"appKey", m_appKey}, {"token", m_freshTokenNeeded ? "" : m_tokenHex}}.dump();
  request.timeout = std::chrono::seconds(15);
  // The HttpClient callback may arrive after the channel is destroyed; the weak_ptr turns it into
  // a no-op.
  std::weak_ptr<bool> alive = m_alive;
  m_http.send(request, [this, alive](HttpResponse response) {
    if (!alive.lock()) return;
    std::string error;
    std::optional<Bytes> token;
    std::string hex;
    if (response.error) {
      error = *response.error;
    } else if (response.status != 200) {
      error = "the push service answered " + std::to_string(response.status);
    } else {
      // Parsed without exceptions: non-JSON is a discarded value, which fails is_object and leaves
      // hex empty.
      json body = json::parse(response.body, nullptr, false);
      hex = body.is_object() && body.value("token", json()).is_string()
                ? body["token"].get<std::string>()
                : "";
      token = tokenBytes(hex);
      if (!token) error = "the push service gave no token";
    }
    if (!token) {
      diag(">>>>>> PushChannel - registration failed: %s", error.c_str());
      // The failure callback fires at most once, and only before any token was delivered; after
      // that, failures just retry.
      if (!m_tokenDelivered && !m_failureDelivered && m_callbacks.failure) {
        m_failureDelivered = true;
        m_callbacks.failure(error);
      }
      retryLater(&PushChannel::registerInstallation);
      return;
    }
    // A new token clears the refusal tracking and the last event id, since the old id means
    // nothing to the new token.
    const bool changed = hex != m_tokenHex;
    if (changed) {
      if (!m_tokenHex.empty()) diag(">>>>>> PushChannel - the service handed out a new token");
      m_tokenHex = hex;
      m_refusedToken.clear();
      m_freshTokenNeeded = false;
      // Event ids belong to the token they were sent to.
      m_lastEventId.clear();
    }
    saveState();
    // The token callback fires on the first success and on every change. The callback may destroy
    // the channel, hence the check before openStream.
    if ((changed || !m_tokenDelivered) && m_callbacks.token) {
      m_tokenDelivered = true;
      m_callbacks.token(*token);
      if (!alive.lock()) return;
    }
    openStream();
  });
}

void PushChannel::openStream() {
  // Each attempt gets its own cancellable, so cancelling an old connection cannot touch the next
  // one.
  m_cancellable = GRef<GCancellable>::adopt(g_cancellable_new());
  auto message =
      GRef<SoupMessage>::adopt(soup_message_new("GET", (m_base + "channel/stream").c_str()));
  // An address Soup cannot parse schedules no retry; the channel stays idle.
  if (!message) {
    diag(">>>>>> PushChannel - not a service address: %s", m_base.c_str());
    return;
  }
  SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
  soup_message_headers_append(headers, "Accept", "text/event-stream");
  // Last-Event-ID lets the service resume after the last event already handed on.
  soup_message_headers_append(headers, "X-Push-Token", m_tokenHex.c_str());
  if (!m_lastEventId.empty()) {
    soup_message_headers_append(headers, "Last-Event-ID", m_lastEventId.c_str());
  }
  acceptWithExtraTrust(message.get(), m_extraTrust);
  // Armed before sending, so a connection that hangs while opening is also cut after
  // kSilenceSeconds.
  armWatchdog();
  soup_session_send_async(m_session.get(), message.get(), G_PRIORITY_DEFAULT, m_cancellable.get(),
                          onStreamOpened, new Call{this, m_alive});
}

// Each call restarts the countdown. When it fires, it cancels the connection, so the pending
// operation fails and reaches dropped.
void PushChannel::armWatchdog() {
  if (m_watchdog) g_source_remove(m_watchdog);
  m_watchdog = g_timeout_add_seconds(
      kSilenceSeconds,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<PushChannel*>(data);
        self->m_watchdog = 0;
        diag(">>>>>> PushChannel - the connection went silent");
        if (self->m_cancellable) g_cancellable_cancel(self->m_cancellable.get());
        return G_SOURCE_REMOVE;
      },
      this);
}

void PushChannel::onStreamOpened(GObject* source, GAsyncResult* result, gpointer data) {
  // The unique_ptr frees the Call on every path, and the send is finished before the alive check
  // so its result is always collected.
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GErrorPtr error;
  auto stream = GRef<GInputStream>::adopt(
      soup_session_send_finish(SOUP_SESSION(source), result, GErrorOut(error)));
  if (!call->alive.lock()) return;
  PushChannel* self = call->self;
  SoupMessage* message = soup_session_get_async_result_message(SOUP_SESSION(source), result);
  guint status = message ? soup_message_get_status(message) : 0;
  // These statuses mean the token is unknown, so the channel registers again instead of
  // reconnecting.
  if (stream && (status == 401 || status == 404 || status == 410)) {
    self->tokenRefused(status);
    return;
  }
  // A transport error or any other status (503, for example) leads to dropped and a backoff retry
  // of openStream.
  if (!stream || status != 200) {
    self->dropped(error ? error->message : "the stream answered " + std::to_string(status));
    return;
  }
  // A successful open resets the backoff and the refusal tracking, and clears the parser so
  // nothing left from an earlier stream joins the new one.
  self->m_connected = true;
  self->m_backoff.reset();
  self->m_refusedToken.clear();
  self->m_freshTokenNeeded = false;
  diag(">>>>>> PushChannel - connected");
  self->m_input = std::move(stream);
  self->m_line.clear();
  self->m_afterCarriageReturn = false;
  self->m_data.clear();
  self->m_hasData = false;
  self->m_eventId.reset();
  self->readChunk();
}

// With token A refused, m_refusedToken is "" and differs from A, so the flag stays false and A is
// remembered. If registration hands back A and the stream refuses it again, A equals A, the flag
// turns true and the next registration sends an empty token.
void PushChannel::tokenRefused(unsigned status) {
  if (m_watchdog) g_source_remove(m_watchdog);
  m_watchdog = 0;
  if (m_cancellable) g_cancellable_cancel(m_cancellable.get());
  diag(">>>>>> PushChannel - the service does not know the token (%u); registering again", status);
  // Refused twice in a row: the next registration asks for a fresh token.
  m_freshTokenNeeded = m_refusedToken == m_tokenHex;
  m_refusedToken = m_tokenHex;
  retryLater(&PushChannel::registerInstallation);
}

// Only one read is outstanding at a time; the next one starts only after this chunk has been
// parsed.
void PushChannel::readChunk() {
  g_input_stream_read_bytes_async(m_input.get(), kReadBytes, G_PRIORITY_DEFAULT,
                                  m_cancellable.get(), onChunk, new Call{this, m_alive});
}

void PushChannel::onChunk(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GErrorPtr error;
  GBytesPtr bytes(
      g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, GErrorOut(error)));
  if (!call->alive.lock()) return;
  PushChannel* self = call->self;
  gsize size = 0;
  const char* chunk =
      bytes ? static_cast<const char*>(g_bytes_get_data(bytes.get(), &size)) : nullptr;
  // Zero bytes is the end of the stream; the service closed it.
  if (!bytes || size == 0) {
    self->dropped(error ? error->message : "the service closed the stream");
    return;
  }
  // Any bytes, comment pings included, restart the silence countdown.
  self->armWatchdog();
  std::weak_ptr<bool> alive = call->alive;
  // false from feed means dropped already ran; a gone channel must not read again.
  if (!self->feed(chunk, size) || !alive.lock()) return;
  self->readChunk();
}

// CR, LF and CRLF each end a line, and m_afterCarriageReturn carries a CRLF split across two
// chunks. "a\r\nb\n" yields the lines "a" and "b": the '\r' ends "a", the '\n' after it is
// skipped, and the last '\n' ends "b".
bool PushChannel::feed(const char* data, size_t size) {
  std::weak_ptr<bool> alive = m_alive;
  for (size_t i = 0; i < size; ++i) {
    const char c = data[i];
    if (c == '\n' && m_afterCarriageReturn) {  // the second half of CRLF
      m_afterCarriageReturn = false;
      continue;
    }
    m_afterCarriageReturn = c == '\r';
    if (c == '\n' || c == '\r') {
      std::string text = std::move(m_line);
      m_line.clear();
      if (!line(text) || !alive.lock()) return false;
      continue;
    }
    // The line is bounded while it is read: no buffering of whatever the peer sends.
    const char* end = static_cast<const char*>(std::memchr(data + i, '\n', size - i));
    // The nearest CR or LF ends the run, and the whole run is appended in one step.
    const char* cr = static_cast<const char*>(std::memchr(data + i, '\r', size - i));
    if (cr && (!end || cr < end)) end = cr;
    size_t run = (end ? static_cast<size_t>(end - data) : size) - i;
    // A line over the limit drops the connection instead of growing m_line without bound.
    if (m_line.size() + run > kMaxLineBytes) {
      if (m_eventId) {
        // Its id came before the long line: ask past it, or the service sends it again.
        m_lastEventId = *m_eventId;
        saveState();
      }
      dropped("a line over " + std::to_string(kMaxLineBytes) + " bytes");
      return false;
    }
    m_line.append(data + i, run);
    // i lands on the run's last byte, so the loop's ++i reaches the terminator next: with "abc\n"
    // at i=0, run=3 and i becomes 2.
    i += run - 1;
  }
  return true;
}

// An empty line ends an event and dispatches what was gathered; other lines only add to the
// pending event.
bool PushChannel::line(const std::string& text) {
  if (text.empty()) {
    dispatchEvent();
    return true;
  }
  if (text[0] == ':') return true;  // a comment (": ping") only keeps the connection alive
  size_t colon = text.find(':');
  std::string field = text.substr(0, colon);
  std::string value = colon == std::string::npos ? "" : text.substr(colon + 1);
  // Only one leading space is removed: "data: {}" gives "{}", and "data:  x" keeps " x".
  if (!value.empty() && value[0] == ' ') value.erase(0, 1);
  if (field == "data") {
    // The +1 counts the newline that joins data lines. When over the limit, the data gathered so
    // far is discarded and the stream goes on.
    if (m_data.size() + value.size() + 1 > kMaxEventBytes) {
      diag(">>>>>> PushChannel - an event over %zu bytes, dropped", kMaxEventBytes);
      m_data.clear();
      m_hasData = false;
      return true;
    }
    if (m_hasData) m_data += '\n';
    m_data += value;
    m_hasData = true;
  } else if (field == "id") {
    // An unusable id is ignored and leaves any earlier pending id in place.
    if (usableEventId(value)) m_eventId = value;
  }  // "event" and "retry" are not used by the service
  return true;
}

// The pending id and data are taken and reset before the callback, so a callback that re-enters
// sees a clean event.
void PushChannel::dispatchEvent() {
  std::optional<std::string> id = std::move(m_eventId);
  m_eventId.reset();
  std::string data = std::move(m_data);
  m_data.clear();
  const bool hasData = std::exchange(m_hasData, false);
  // An event with an id but no data still records the id below.
  if (hasData) {
    json payload = json::parse(data, nullptr, false);
    if (payload.is_discarded()) {
      diag(">>>>>> PushChannel - a push that is not JSON, dropped");
    } else if (m_callbacks.payload) {
      // A mark on the push-to-screen timeline (push_bench), in CLOCK_MONOTONIC milliseconds.
      diag(">>>>>> PushChannel - push received (%.3f ms monotonic)",
           g_get_monotonic_time() / 1000.0);
      std::weak_ptr<bool> alive = m_alive;
      m_callbacks.payload(std::move(payload));
      if (!alive.lock()) return;
    }
  }
  // Kept after the push was handed on: a crash in between brings it again rather than never.
  if (id && *id != m_lastEventId) {
    m_lastEventId = *id;
    saveState();
  }
}

// The connection is torn down whatever the cause, so the retry opens a fresh one.
void PushChannel::dropped(const std::string& why) {
  if (m_watchdog) g_source_remove(m_watchdog);
  m_watchdog = 0;
  if (m_cancellable) g_cancellable_cancel(m_cancellable.get());
  m_connected = false;
  m_input.reset();
  // Set by networkChanged; it applies once and then falls back to backoff retries.
  if (std::exchange(m_reconnectAtOnce, false)) {
    diag(">>>>>> PushChannel - disconnected (%s); connecting again now", why.c_str());
    openStream();
    return;
  }
  diag(">>>>>> PushChannel - disconnected (%s); trying again", why.c_str());
  retryLater(&PushChannel::openStream);
}

}  // namespace corva
