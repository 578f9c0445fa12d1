// The HTTP client port on libsoup 3.
#pragma once
#include <libsoup/soup.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "desktop/gref.h"
#include "desktop/net/extraTrust.h"
#include "platform/http.h"

namespace corva {

// send() runs on the GLib main context that was the thread default when the client was made
// (the main thread's); sendBlocking() works on a private context and session of its own, so
// it may be called from any thread, the main thread included, and never runs the main loop.
//
// Every request has a deadline of HttpRequest::timeout (none when it is zero or less).
// TLS peers are always verified against the system's certificate authorities and, when
// given, also against the extra ones (see ExtraTrust).
//
// Requests still pending when the client is destroyed are cancelled; their `done` never runs.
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

 private:
  struct Pending;
  static void onSent(GObject* source, GAsyncResult* result, gpointer data);
  static void onRead(GObject* source, GAsyncResult* result, gpointer data);
  static void readMore(Pending* pending);
  static void finish(Pending* pending, const GError* error);
  static HttpResponse readBlocking(SoupSession* session, SoupMessage* message,
                                   GCancellable* cancellable, size_t maxBodyBytes);
  static gboolean onTimeout(gpointer data);

  GRef<SoupSession> newSession() const;
  // A message for `request`, or null with `error` set when the request cannot be sent.
  GRef<SoupMessage> newMessage(const HttpRequest& request, std::string& error) const;

  struct ContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
  };
  std::unique_ptr<GMainContext, ContextUnref> m_context;
  GRef<SoupSession> m_session;
  std::shared_ptr<const ExtraTrust> m_extraTrust;
  GRef<GTlsDatabase> m_systemTrust;
  std::set<Pending*> m_pending;  // main thread only
  std::mutex m_blockingLock;     // guards the two below; sendBlocking runs on any thread
  std::set<GCancellable*> m_blocking;
  bool m_blockingCancelled = false;
};

}  // namespace corva
