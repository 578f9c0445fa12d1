// The HTTP client port on libsoup 3.
#pragma once
#include <libsoup/soup.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "desktop/gref.h"
#include "desktop/net/extraTrust.h"
#include "platform/http.h"

namespace corva {

// send() hands the request to a network thread of the client's own, which runs its own GLib
// main context and session, so a transfer goes on while the main loop is busy (drawing the
// first frame, say). `done` runs on the context that was the thread default when the client
// was made (the main thread's), posted there when the answer is complete: never inside
// send(), exactly once, never after the client is destroyed. send() and the destructor are
// called on that thread.
//
// sendBlocking() works on a private context and session of its own, so it may be called from
// any thread, the main thread included, and never runs the main loop.
//
// Every request has a deadline of HttpRequest::timeout (none when it is zero or less), counted
// from the call. TLS peers are always verified against the system's certificate authorities
// and, when given, also against the extra ones (see ExtraTrust).
//
// Requests still pending when the client is destroyed are cancelled; their `done` never runs.
// The destructor waits for the network thread to wind them down and end.
// Answers are read in chunks and the transfer is aborted as soon as it passes
// HttpRequest::maxBodyBytes (or announces more in Content-Length).
class SoupHttpClient : public HttpClient {
 public:
  // `systemTrust`: the authorities every peer is verified against first (null: the system's,
  // systemTrustDatabase()).
  explicit SoupHttpClient(std::shared_ptr<const ExtraTrust> extraTrust = nullptr,
                          GTlsDatabase* systemTrust = nullptr);
  // The extra authorities of a PEM file ("" for none).
  explicit SoupHttpClient(const std::string& extraCaFile);
  ~SoupHttpClient() override;
  SoupHttpClient(const SoupHttpClient&) = delete;
  SoupHttpClient& operator=(const SoupHttpClient&) = delete;

  void send(const HttpRequest& request, std::function<void(HttpResponse)> done) override;
  HttpResponse sendBlocking(const HttpRequest& request) override;
  void cancelBlocking() override;

  // Whether the extra certificate authorities were loaded (false when none were asked for).
  bool trustsExtraCa() const { return m_extraTrust && m_extraTrust->loaded(); }

  // The name the network thread runs under (as the system shows it).
  static constexpr const char* kThreadName = "corva-http";

 private:
  struct Pending;
  struct Answers;
  using Deadline = std::optional<std::chrono::steady_clock::time_point>;

  // Network thread.
  void runNetwork();
  void start(uint64_t id, const HttpRequest& request, Deadline deadline);
  void answer(uint64_t id, HttpResponse response);
  void stop();
  void closeSession();
  static void onSent(GObject* source, GAsyncResult* result, gpointer data);
  static void onRead(GObject* source, GAsyncResult* result, gpointer data);
  static void readMore(Pending* pending);
  static void finish(Pending* pending, const GError* error);
  static gboolean onTimeout(gpointer data);

  static HttpResponse readBlocking(SoupSession* session, SoupMessage* message,
                                   GCancellable* cancellable, size_t maxBodyBytes);

  GRef<SoupSession> newSession() const;
  // A message for `request`, or null with `error` set when the request cannot be sent.
  GRef<SoupMessage> newMessage(const HttpRequest& request, std::string& error) const;

  GMainContextPtr m_mainContext;  // where `done` runs
  std::shared_ptr<const ExtraTrust> m_extraTrust;
  GRef<GTlsDatabase> m_systemTrust;
  const std::shared_ptr<Answers> m_answers;  // its contents: main thread only
  uint64_t m_lastId = 0;                     // main thread only

  GMainContextPtr m_netContext;
  GMainLoopPtr m_netLoop;
  GRef<SoupSession> m_session;  // network thread only, like the three below
  std::set<Pending*> m_pending;
  bool m_stopping = false;
  GSourcePtr m_stopGuard;

  std::mutex m_blockingLock;  // guards the two below; sendBlocking runs on any thread
  std::set<GCancellable*> m_blocking;
  bool m_blockingCancelled = false;

  std::thread m_thread;  // last: starts after everything it uses
};

}  // namespace corva
