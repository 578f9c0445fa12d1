#include "desktop/net/soupHttpClient.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "desktop/net/systemTrust.h"
#include "platform/log.h"

namespace corva {
namespace {

// Runs `task` once on `context`, later: never inside the call that posts it. Any thread.
void postTo(GMainContext* context, int priority, std::function<void()> task) {
  // The context hands the task over under GLib's own futex lock, which ThreadSanitizer cannot
  // see; this flag makes the hand-over visible to it too.
  struct Posted {
    std::function<void()> run;
    std::atomic<bool> handedOver{false};
  };
  auto* posted = new Posted{std::move(task)};
  posted->handedOver.store(true, std::memory_order_release);
  GSourceRef idle(g_idle_source_new());
  g_source_set_priority(idle.get(), priority);
  g_source_set_callback(
      idle.get(),
      [](gpointer data) -> gboolean {
        auto* posted = static_cast<Posted*>(data);
        if (posted->handedOver.load(std::memory_order_acquire)) posted->run();
        return G_SOURCE_REMOVE;
      },
      posted, [](gpointer data) { delete static_cast<Posted*>(data); });
  g_source_attach(idle.get(), context);  // the context keeps it until it has run
}

// Registers and initialises, once per process and on one thread, the GIO, TLS and libsoup types
// that a request registers lazily. GLib 2.74 deadlocks when one thread registers a type that
// implements an interface (g_type_add_interface_static takes the class-init lock inside the
// type's g_once) while another thread, inside a class_init holding that lock, asks for the
// same type: seen as the network thread's first soup_session_send_async registering GTask
// while the main thread's first soup_session_send ran a libsoup class_init that wants GTask.
void registerNetworkTypes() {
  static std::once_flag once;
  std::call_once(once, [] {
    const GType classes[] = {
        G_TYPE_TASK,
        G_TYPE_CANCELLABLE,
        G_TYPE_SOCKET_CLIENT,
        G_TYPE_SOCKET,
        G_TYPE_SOCKET_CONNECTION,
        G_TYPE_TCP_CONNECTION,
        G_TYPE_TCP_WRAPPER_CONNECTION,
        G_TYPE_NETWORK_ADDRESS,
        G_TYPE_INET_ADDRESS,
        G_TYPE_INET_SOCKET_ADDRESS,
        G_TYPE_PROXY_ADDRESS,
        G_TYPE_PROXY_ADDRESS_ENUMERATOR,
        G_TYPE_MEMORY_INPUT_STREAM,
        G_TYPE_MEMORY_OUTPUT_STREAM,
        G_TYPE_BUFFERED_INPUT_STREAM,
        G_TYPE_CONVERTER_INPUT_STREAM,
        G_TYPE_ZLIB_DECOMPRESSOR,
        G_TYPE_TLS_CERTIFICATE,
        SOUP_TYPE_SESSION,
        SOUP_TYPE_MESSAGE,
        SOUP_TYPE_AUTH_MANAGER,
        SOUP_TYPE_AUTH_BASIC,
        SOUP_TYPE_AUTH_DIGEST,
        SOUP_TYPE_AUTH_NTLM,
        SOUP_TYPE_AUTH_NEGOTIATE,
        SOUP_TYPE_CONTENT_DECODER,
        SOUP_TYPE_CONTENT_SNIFFER,
    };
    for (GType type : classes) g_type_class_unref(g_type_class_ref(type));
    // The defaults load their GIO modules, which register the backends' own types.
    GTlsBackend* tls = g_tls_backend_get_default();
    for (GType type :
         {g_tls_backend_get_client_connection_type(tls), g_tls_backend_get_certificate_type(tls),
          g_tls_backend_get_file_database_type(tls)}) {
      if (type != G_TYPE_INVALID) g_type_class_unref(g_type_class_ref(type));
    }
    g_proxy_resolver_get_default();
    GRef<GResolver>::adopt(g_resolver_get_default());
  });
}

// An HTTP token (RFC 9110): what a method may be made of.
bool isToken(const std::string& text) {
  for (unsigned char c : text) {
    if (!g_ascii_isalnum(c) && (c == 0 || !std::strchr("!#$%&'*+-.^_`|~", c))) return false;
  }
  return !text.empty();
}

bool sameName(const std::string& a, const char* b) { return g_ascii_strcasecmp(a.c_str(), b) == 0; }

void collectHeader(const char* name, const char* value, gpointer data) {
  static_cast<HttpResponse*>(data)->headers.emplace_back(name, value);
}

// Cancels a blocking request when its deadline passes; the caller's thread is busy in libsoup.
class BlockingDeadline {
 public:
  BlockingDeadline(Duration timeout, GCancellable* cancellable) : m_cancellable(cancellable) {
    if (timeout.count() <= 0) return;
    m_thread = std::thread([this, timeout] {
      std::unique_lock lock(m_mutex);
      if (!m_condition.wait_for(lock, timeout, [this] { return m_finished; })) {
        m_expired = true;
        g_cancellable_cancel(m_cancellable.get());
      }
    });
  }
  ~BlockingDeadline() {
    {
      std::lock_guard lock(m_mutex);
      m_finished = true;
    }
    m_condition.notify_one();
    if (m_thread.joinable()) m_thread.join();
  }
  bool expired() {
    std::lock_guard lock(m_mutex);
    return m_expired;
  }

 private:
  GRef<GCancellable> m_cancellable;
  std::mutex m_mutex;
  std::condition_variable m_condition;
  bool m_finished = false;
  bool m_expired = false;
  std::thread m_thread;  // last: starts after the members it uses
};

}  // namespace

// One request in flight. Network thread only.
struct SoupHttpClient::Pending {
  SoupHttpClient* owner;  // outlives every Pending: its destructor waits for the thread
  uint64_t id = 0;
  GRef<SoupMessage> message;
  GRef<GCancellable> cancellable;
  Duration timeout;
  GSourcePtr timer;
  bool timedOut = false;
  size_t maxBodyBytes = 0;
  GRef<GInputStream> stream;
  std::string body;
  std::optional<std::string> error;  // set when the transfer was aborted by us
};

// The callbacks waiting for their answers, by request. Main thread only: answers posted from
// the network thread look theirs up when they run there, and find nothing once the client is
// gone.
struct SoupHttpClient::Answers {
  std::unordered_map<uint64_t, std::function<void(HttpResponse)>> waiting;
};

namespace {
constexpr gsize kChunk = 64 * 1024;

std::string tooLarge(size_t limit) {
  return "the answer is larger than " + std::to_string(limit) + " bytes";
}

// An answer that says up front it is too large is refused before any of it is read.
bool announcesTooMuch(SoupMessage* message, size_t limit) {
  goffset length =
      soup_message_headers_get_content_length(soup_message_get_response_headers(message));
  return length > 0 && static_cast<guint64>(length) > limit;
}

HttpResponse responseWithBody(SoupMessage* message, std::string body) {
  HttpResponse response;
  response.status = static_cast<int>(soup_message_get_status(message));
  soup_message_headers_foreach(soup_message_get_response_headers(message), collectHeader,
                               &response);
  response.body = std::move(body);
  return response;
}
}  // namespace

SoupHttpClient::SoupHttpClient(std::shared_ptr<const ExtraTrust> extraTrust,
                               GTlsDatabase* systemTrust)
    : m_mainContext(g_main_context_ref_thread_default()),
      m_extraTrust(std::move(extraTrust)),
      m_systemTrust(systemTrust ? systemTrust : systemTrustDatabase()),
      m_answers(std::make_shared<Answers>()),
      m_netContext(g_main_context_new()),
      m_netLoop(g_main_loop_new(m_netContext.get(), FALSE)) {
  if (m_extraTrust && !m_extraTrust->loaded()) m_extraTrust.reset();
  registerNetworkTypes();  // before a second thread can use them
  m_thread = std::thread([this] { runNetwork(); });
  pthread_setname_np(m_thread.native_handle(), kThreadName);
}

SoupHttpClient::SoupHttpClient(const std::string& extraCaFile)
    : SoupHttpClient(extraCaFile.empty() ? nullptr : std::make_shared<ExtraTrust>(extraCaFile)) {}

SoupHttpClient::~SoupHttpClient() {
  // Answers already on their way find nobody; those to come are never posted.
  m_answers->waiting.clear();
  postTo(m_netContext.get(), G_PRIORITY_DEFAULT, [this] { stop(); });
  m_thread.join();
}

void SoupHttpClient::runNetwork() {
  g_main_context_push_thread_default(m_netContext.get());
  // Made here: a session serves its async requests on the context that was the thread
  // default when it was made, and is not to be used from another thread.
  m_session = newSession();
  // Quit only from a task that runs inside the loop (stop()), so a quit cannot be lost
  // before the loop starts.
  g_main_loop_run(m_netLoop.get());
  // What the aborted session left ready (closing connections) runs before the context goes.
  for (int i = 0; i < 1000 && g_main_context_iteration(m_netContext.get(), FALSE); ++i) {
  }
  g_main_context_pop_thread_default(m_netContext.get());
}

void SoupHttpClient::stop() {
  m_stopping = true;
  // Cancelled operations still complete, on this context (some inside the cancel itself); the
  // last one to end closes the session.
  std::vector<GRef<GCancellable>> cancellables;
  for (Pending* pending : m_pending) {
    pending->timer.reset();
    cancellables.push_back(pending->cancellable);
  }
  for (const auto& cancellable : cancellables) g_cancellable_cancel(cancellable.get());
  if (m_pending.empty()) return closeSession();
  // A cancelled operation that never completes must not keep the app from quitting.
  m_stopGuard.reset(g_timeout_source_new_seconds(10));
  g_source_set_callback(
      m_stopGuard.get(),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<SoupHttpClient*>(data);
        diag(">>>>>> %s - %zu cancelled requests never ended", "SoupHttpClient::stop",
             self->m_pending.size());
        self->closeSession();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  g_source_attach(m_stopGuard.get(), m_netContext.get());
}

void SoupHttpClient::closeSession() {
  if (!m_session) return;
  m_stopGuard.reset();
  soup_session_abort(m_session.get());
  m_session.reset();
  g_main_loop_quit(m_netLoop.get());
}

GRef<SoupSession> SoupHttpClient::newSession() const {
  auto session = GRef<SoupSession>::adopt(soup_session_new());
  // No inactivity limit of libsoup's own: each request carries its whole deadline.
  soup_session_set_timeout(session.get(), 0);
  soup_session_set_tls_database(session.get(), m_systemTrust.get());
  return session;
}

GRef<SoupMessage> SoupHttpClient::newMessage(const HttpRequest& request, std::string& error) const {
  GErrorPtr parseError;
  GUriPtr uri(g_uri_parse(request.url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS),
                         GErrorOut(parseError)));
  const char* scheme = uri ? g_uri_get_scheme(uri.get()) : nullptr;
  const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
  if (!uri || !scheme ||
      (g_ascii_strcasecmp(scheme, "http") != 0 && g_ascii_strcasecmp(scheme, "https") != 0) ||
      !host || !*host) {
    error = "not an http(s) URL: " + request.url;
    return {};
  }
  if (request.method.empty() || !isToken(request.method)) {
    error = "bad method: " + request.method;
    return {};
  }
  auto message =
      GRef<SoupMessage>::adopt(soup_message_new_from_uri(request.method.c_str(), uri.get()));
  SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
  std::string contentType;
  for (const auto& [name, value] : request.headers) {
    if (sameName(name, "Content-Type")) contentType = value;
  }
  bool sendsBody = !request.body.empty() || request.method == "POST" || request.method == "PUT" ||
                   request.method == "PATCH";
  if (sendsBody) {
    GBytesPtr body(g_bytes_new(request.body.data(), request.body.size()));
    soup_message_set_request_body_from_bytes(
        message.get(), contentType.empty() ? nullptr : contentType.c_str(), body.get());
  }
  for (const auto& [name, value] : request.headers) {
    // libsoup writes these two from the body itself.
    if (sendsBody && (sameName(name, "Content-Length") || sameName(name, "Content-Type"))) {
      continue;
    }
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  acceptWithExtraTrust(message.get(), m_extraTrust);
  return message;
}

void SoupHttpClient::send(const HttpRequest& request, std::function<void(HttpResponse)> done) {
  const uint64_t id = ++m_lastId;
  m_answers->waiting.emplace(id, std::move(done));
  Deadline deadline;
  if (request.timeout.count() > 0) deadline = std::chrono::steady_clock::now() + request.timeout;
  postTo(m_netContext.get(), G_PRIORITY_DEFAULT,
         [this, id, request, deadline] { start(id, request, deadline); });
}

void SoupHttpClient::start(uint64_t id, const HttpRequest& request, Deadline deadline) {
  if (m_stopping) return;  // the client is going; nobody waits for this answer
  std::string error;
  GRef<SoupMessage> message = newMessage(request, error);
  if (!message) {
    diag(">>>>>> %s - %s", "SoupHttpClient::send", error.c_str());
    HttpResponse response;
    response.error = std::move(error);
    return answer(id, std::move(response));
  }
  auto pending = std::make_unique<Pending>();
  pending->owner = this;
  pending->id = id;
  pending->message = std::move(message);
  pending->timeout = request.timeout;
  pending->maxBodyBytes = request.maxBodyBytes;
  pending->cancellable = GRef<GCancellable>::adopt(g_cancellable_new());
  if (deadline) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    pending->timer.reset(
        g_timeout_source_new(static_cast<guint>(std::max<int64_t>(left.count(), 0))));
    g_source_set_callback(pending->timer.get(), onTimeout, pending.get(), nullptr);
    g_source_attach(pending->timer.get(), m_netContext.get());
  }
  Pending* raw = pending.release();
  m_pending.insert(raw);
  soup_session_send_async(m_session.get(), raw->message.get(), G_PRIORITY_DEFAULT,
                          raw->cancellable.get(), onSent, raw);
}

void SoupHttpClient::answer(uint64_t id, HttpResponse response) {
  // At the priority libsoup's own callbacks had on the main loop: ahead of redraws and idles.
  postTo(m_mainContext.get(), G_PRIORITY_DEFAULT,
         [answers = m_answers, id, response = std::move(response)]() mutable {
           auto waiting = answers->waiting.find(id);
           if (waiting == answers->waiting.end()) return;  // the client is gone
           auto done = std::move(waiting->second);
           answers->waiting.erase(waiting);
           done(std::move(response));
         });
}

void SoupHttpClient::onSent(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GErrorPtr error;
  pending->stream = GRef<GInputStream>::adopt(
      soup_session_send_finish(SOUP_SESSION(source), result, GErrorOut(error)));
  if (!pending->stream) return finish(pending, error.get());
  if (announcesTooMuch(pending->message.get(), pending->maxBodyBytes)) {
    pending->error = tooLarge(pending->maxBodyBytes);
    return finish(pending, nullptr);
  }
  readMore(pending);
}

void SoupHttpClient::readMore(Pending* pending) {
  g_input_stream_read_bytes_async(pending->stream.get(), kChunk, G_PRIORITY_DEFAULT,
                                  pending->cancellable.get(), onRead, pending);
}

void SoupHttpClient::onRead(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  GErrorPtr error;
  GBytesPtr chunk(
      g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, GErrorOut(error)));
  if (!chunk) return finish(pending, error.get());
  gsize size = 0;
  const auto* bytes = static_cast<const char*>(g_bytes_get_data(chunk.get(), &size));
  if (size == 0) return finish(pending, nullptr);  // the end of the answer
  if (pending->body.size() + size > pending->maxBodyBytes) {
    pending->error = tooLarge(pending->maxBodyBytes);
    pending->body.clear();
    return finish(pending, nullptr);
  }
  pending->body.append(bytes, size);
  readMore(pending);
}

void SoupHttpClient::finish(Pending* raw, const GError* error) {
  std::unique_ptr<Pending> pending(raw);
  SoupHttpClient* owner = pending->owner;
  pending->timer.reset();
  // Aborts the rest of a transfer we stopped reading (closing the stream drops the connection).
  if (pending->error) g_cancellable_cancel(pending->cancellable.get());
  owner->m_pending.erase(raw);
  if (owner->m_stopping) {
    // The client is going: nobody waits for this answer, and the last one out closes.
    pending.reset();
    if (owner->m_pending.empty()) owner->closeSession();
    return;
  }
  HttpResponse response;
  if (pending->timedOut) {
    response.error = "timed out after " + std::to_string(pending->timeout.count()) + " ms";
  } else if (pending->error) {
    response.error = pending->error;
  } else if (error) {
    response.error = error->message;
  } else {
    response = responseWithBody(pending->message.get(), std::move(pending->body));
  }
  owner->answer(pending->id, std::move(response));
}

gboolean SoupHttpClient::onTimeout(gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->timedOut = true;
  g_cancellable_cancel(pending->cancellable.get());
  return G_SOURCE_REMOVE;
}

HttpResponse SoupHttpClient::sendBlocking(const HttpRequest& request) {
  // A private context keeps this call's sources away from the caller's main loop.
  GMainContextPtr context(g_main_context_new());
  g_main_context_push_thread_default(context.get());
  HttpResponse response;
  {
    GRef<SoupSession> session = newSession();
    std::string error;
    GRef<SoupMessage> message = newMessage(request, error);
    if (!message) {
      diag(">>>>>> %s - %s", "SoupHttpClient::sendBlocking", error.c_str());
      response.error = error;
    } else {
      auto cancellable = GRef<GCancellable>::adopt(g_cancellable_new());
      bool cancelled = false;
      {
        std::lock_guard lock(m_blockingLock);
        cancelled = m_blockingCancelled;
        if (!cancelled) m_blocking.insert(cancellable.get());
      }
      if (cancelled) {
        response.error = "cancelled: the app is quitting";
      } else {
        BlockingDeadline deadline(request.timeout, cancellable.get());
        response =
            readBlocking(session.get(), message.get(), cancellable.get(), request.maxBodyBytes);
        if (deadline.expired()) {
          response = HttpResponse{};
          response.error = "timed out after " + std::to_string(request.timeout.count()) + " ms";
        }
        std::lock_guard lock(m_blockingLock);
        m_blocking.erase(cancellable.get());
      }
    }
  }
  g_main_context_pop_thread_default(context.get());
  return response;
}

HttpResponse SoupHttpClient::readBlocking(SoupSession* session, SoupMessage* message,
                                          GCancellable* cancellable, size_t maxBodyBytes) {
  HttpResponse response;
  GErrorPtr error;
  auto stream =
      GRef<GInputStream>::adopt(soup_session_send(session, message, cancellable, GErrorOut(error)));
  if (!stream) {
    response.error = error ? error->message : "no answer";
    return response;
  }
  if (announcesTooMuch(message, maxBodyBytes)) {
    g_cancellable_cancel(cancellable);
    response.error = tooLarge(maxBodyBytes);
    return response;
  }
  std::string body;
  std::vector<char> chunk(kChunk);
  for (;;) {
    gssize n = g_input_stream_read(stream.get(), chunk.data(), chunk.size(), cancellable,
                                   GErrorOut(error));
    if (n < 0) {
      response.error = error ? error->message : "read failed";
      return response;
    }
    if (n == 0) break;
    if (body.size() + static_cast<size_t>(n) > maxBodyBytes) {
      g_cancellable_cancel(cancellable);  // drops the connection instead of draining it
      response.error = tooLarge(maxBodyBytes);
      return response;
    }
    body.append(chunk.data(), static_cast<size_t>(n));
  }
  return responseWithBody(message, std::move(body));
}

void SoupHttpClient::cancelBlocking() {
  std::lock_guard lock(m_blockingLock);
  m_blockingCancelled = true;
  for (GCancellable* c : m_blocking) g_cancellable_cancel(c);
}

}  // namespace corva
