// One more certificate authority for this run (a staging or test store), shared by everything
// in the app that speaks TLS: the HTTP client, the container's web view and the sign-in sheet.
#pragma once
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "desktop/gref.h"

namespace corva {

// A server certificate that fails the system's trust is accepted only when its whole chain
// and the host name verify against the extra authorities. Every certificate accepted that way
// is recorded and reported to the listener on the main context, so that the web engine can
// take the app's word for it instead of failing its own first attempt.
class ExtraTrust {
 public:
  using Listener = std::function<void(const std::string& host, GTlsCertificate* certificate)>;

  // Loads the authorities of a PEM file; an empty path loads none, an unreadable one is
  // logged and loads none.
  explicit ExtraTrust(const std::string& pemFile);
  ExtraTrust(const ExtraTrust&) = delete;
  ExtraTrust& operator=(const ExtraTrust&) = delete;

  bool loaded() const { return static_cast<bool>(m_database); }
  // Whether `certificate` verifies for host:port against the extra authorities. Any thread.
  bool accepts(GTlsCertificate* certificate, const std::string& host, uint16_t port) const;
  // Set once, on the main thread, before the first request.
  void setListener(Listener listener);
  // Every host and certificate accepted and reported so far (only while a listener is set,
  // which the app's web engine always is). Main thread.
  void forEachAccepted(const Listener& visit) const;

 private:
  struct Shared {
    std::mutex lock;
    Listener listener;
    std::vector<std::pair<std::string, GRef<GTlsCertificate>>> accepted;  // main thread only
  };
  GRef<GTlsDatabase> m_database;
  GMainContext* m_mainContext;  // the default context: the main loop's
  std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

// Lets `trust` (may be null) vouch for the peer of `message` when the system's authorities do
// not: for the host and port the message goes to, as the message's own check.
void acceptWithExtraTrust(SoupMessage* message, std::shared_ptr<const ExtraTrust> trust);

}  // namespace corva
