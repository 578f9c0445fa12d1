#include "desktop/pushChannel.h"

#include <algorithm>

#include "desktop/net/systemTrust.h"
#include "desktop/storage/atomicFile.h"
#include "platform/log.h"

namespace corva {

namespace {
using json = nlohmann::json;

constexpr unsigned kMaxBackoffSeconds = 60;
// The service sends a comment line at least every 15 seconds; silence beyond this is a
// connection that died without telling.
constexpr guint kSilenceSeconds = 45;
constexpr size_t kMaxEventBytes = 1 << 20;

std::optional<std::vector<unsigned char>> bytesOfHex(const std::string& hex) {
  if (hex.empty() || hex.size() % 2 != 0 || hex.size() > 512) return std::nullopt;
  std::vector<unsigned char> out;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = g_ascii_xdigit_value(hex[i]), lo = g_ascii_xdigit_value(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<unsigned char>(hi * 16 + lo));
  }
  return out;
}

struct Call {
  PushChannel* self;
  std::weak_ptr<bool> alive;
};
}  // namespace

PushChannel::PushChannel(HttpClient& http, std::string serviceBase, std::string appKey,
                         std::string tokenFile, std::shared_ptr<const ExtraTrust> extraTrust)
    : m_http(http),
      m_base(std::move(serviceBase)),
      m_appKey(std::move(appKey)),
      m_tokenFile(std::move(tokenFile)),
      m_extraTrust(std::move(extraTrust)),
      m_session(GRef<SoupSession>::adopt(soup_session_new())) {
  if (!m_base.empty() && m_base.back() != '/') m_base += '/';
  // The stream lives as long as it likes; the watchdog notices a dead one.
  soup_session_set_timeout(m_session.get(), 0);
  soup_session_set_tls_database(m_session.get(), systemTrustDatabase());
}

PushChannel::~PushChannel() {
  *m_alive = false;
  if (m_retry) g_source_remove(m_retry);
  if (m_watchdog) g_source_remove(m_watchdog);
  if (m_cancellable) g_cancellable_cancel(m_cancellable.get());
}

void PushChannel::start(Callbacks callbacks) {
  m_callbacks = std::move(callbacks);
  FileRead stored = readWholeFile(m_tokenFile);
  if (stored.contents) {
    std::string text = *stored.contents;
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return g_ascii_isspace(c); }),
               text.end());
    if (bytesOfHex(text)) m_tokenHex = text;
  }
  registerInstallation();
}

void PushChannel::retryLater(void (PushChannel::*step)()) {
  m_backoffSeconds = m_backoffSeconds == 0 ? 1 : std::min(m_backoffSeconds * 2, kMaxBackoffSeconds);
  auto* call = new std::pair<PushChannel*, void (PushChannel::*)()>(this, step);
  m_retry = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, m_backoffSeconds,
      +[](gpointer data) -> gboolean {
        auto* c = static_cast<std::pair<PushChannel*, void (PushChannel::*)()>*>(data);
        c->first->m_retry = 0;
        (c->first->*(c->second))();
        return G_SOURCE_REMOVE;
      },
      call,
      +[](gpointer data) {
        delete static_cast<std::pair<PushChannel*, void (PushChannel::*)()>*>(data);
      });
}

void PushChannel::registerInstallation() {
  HttpRequest request;
  request.method = "POST";
  request.url = m_base + "channel/register";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = json{{"appKey", m_appKey}, {"token", m_tokenHex}}.dump();
  request.timeout = std::chrono::seconds(15);
  std::weak_ptr<bool> alive = m_alive;
  m_http.send(request, [this, alive](HttpResponse response) {
    if (!alive.lock()) return;
    std::string error;
    std::optional<std::vector<unsigned char>> token;
    if (response.error) {
      error = *response.error;
    } else if (response.status != 200) {
      error = "the push service answered " + std::to_string(response.status);
    } else {
      json body = json::parse(response.body, nullptr, false);
      std::string hex = body.is_object() && body.value("token", json()).is_string()
                            ? body["token"].get<std::string>()
                            : "";
      token = bytesOfHex(hex);
      if (!token)
        error = "the push service gave no token";
      else
        m_tokenHex = hex;
    }
    if (!token) {
      diag(">>>>>> PushChannel - registration failed: %s", error.c_str());
      if (!m_tokenDelivered && !m_failureDelivered && m_callbacks.failure) {
        m_failureDelivered = true;
        m_callbacks.failure(error);
      }
      retryLater(&PushChannel::registerInstallation);
      return;
    }
    if (!writeFileAtomically(m_tokenFile, m_tokenHex + "\n")) {
      diag(">>>>>> PushChannel - the token could not be kept");
    }
    m_backoffSeconds = 0;
    if (!m_tokenDelivered && m_callbacks.token) {
      m_tokenDelivered = true;
      m_callbacks.token(*token);
    }
    openStream();
  });
}

void PushChannel::openStream() {
  m_cancellable = GRef<GCancellable>::adopt(g_cancellable_new());
  auto message =
      GRef<SoupMessage>::adopt(soup_message_new("GET", (m_base + "channel/stream").c_str()));
  if (!message) {
    diag(">>>>>> PushChannel - not a service address: %s", m_base.c_str());
    return;
  }
  SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
  soup_message_headers_append(headers, "Accept", "text/event-stream");
  soup_message_headers_append(headers, "X-Push-Token", m_tokenHex.c_str());
  acceptWithExtraTrust(message.get(), m_extraTrust);
  armWatchdog();
  soup_session_send_async(m_session.get(), message.get(), G_PRIORITY_DEFAULT, m_cancellable.get(),
                          onStreamOpened, new Call{this, m_alive});
}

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
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GErrorPtr error;
  auto stream = GRef<GInputStream>::adopt(
      soup_session_send_finish(SOUP_SESSION(source), result, GErrorOut(error)));
  if (!call->alive.lock()) return;
  PushChannel* self = call->self;
  SoupMessage* message = soup_session_get_async_result_message(SOUP_SESSION(source), result);
  guint status = message ? soup_message_get_status(message) : 0;
  if (!stream || status != 200) {
    self->dropped(error ? error->message : "the stream answered " + std::to_string(status));
    return;
  }
  self->m_connected = true;
  self->m_backoffSeconds = 0;
  diag(">>>>>> PushChannel - connected");
  self->m_lines = GRef<GDataInputStream>::adopt(g_data_input_stream_new(stream.get()));
  g_data_input_stream_set_newline_type(self->m_lines.get(), G_DATA_STREAM_NEWLINE_TYPE_ANY);
  self->m_event.clear();
  self->readLine();
}

void PushChannel::readLine() {
  g_data_input_stream_read_line_async(m_lines.get(), G_PRIORITY_DEFAULT, m_cancellable.get(),
                                      onLine, new Call{this, m_alive});
}

void PushChannel::onLine(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GErrorPtr error;
  gsize length = 0;
  GCharPtr line(g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length,
                                                     GErrorOut(error)));
  if (!call->alive.lock()) return;
  PushChannel* self = call->self;
  if (!line) {
    self->dropped(error ? error->message : "the service closed the stream");
    return;
  }
  self->armWatchdog();
  std::string text(line.get(), length);
  if (text.empty()) {
    self->dispatchEvent();
  } else if (text.rfind("data:", 0) == 0) {
    std::string value = text.substr(text.size() > 5 && text[5] == ' ' ? 6 : 5);
    if (self->m_event.size() + value.size() > kMaxEventBytes) {
      diag(">>>>>> PushChannel - an event over %zu bytes, dropped", kMaxEventBytes);
      self->m_event.clear();
    } else {
      if (!self->m_event.empty()) self->m_event += '\n';
      self->m_event += value;
    }
  }  // comments (": ping") and other fields keep the connection alive only
  self->readLine();
}

void PushChannel::dispatchEvent() {
  if (m_event.empty()) return;
  json payload = json::parse(m_event, nullptr, false);
  m_event.clear();
  if (payload.is_discarded()) {
    diag(">>>>>> PushChannel - a push that is not JSON, dropped");
    return;
  }
  if (m_callbacks.payload) m_callbacks.payload(std::move(payload));
}

void PushChannel::dropped(const std::string& why) {
  if (m_watchdog) g_source_remove(m_watchdog);
  m_watchdog = 0;
  m_connected = false;
  m_lines.reset();
  diag(">>>>>> PushChannel - disconnected (%s); trying again", why.c_str());
  retryLater(&PushChannel::openStream);
}

}  // namespace corva
