/*
 * Builds a TLS database from a PEM file and checks server certificates against it on whatever
 * thread the handshake runs. A certificate that passes is reported through an idle source on the
 * default main context, where repeats of the same host and certificate are dropped and new ones
 * are recorded and handed to the listener. acceptWithExtraTrust hooks accepts() into a libsoup
 * message's accept-certificate signal, and the signal data keeps the trust alive while the handler
 * stays connected.
 */
#include "desktop/net/extraTrust.h"

#include <algorithm>

#include "platform/log.h"

namespace corva {

ExtraTrust::ExtraTrust(const std::string& pemFile) : m_mainContext(g_main_context_default()) {
  if (pemFile.empty()) return;
  // GIO reads anchors only from an absolute path; a relative one given on the command line
  // means the working directory's.
  GCharPtr absolute(g_canonicalize_filename(pemFile.c_str(), nullptr));
  GErrorPtr error;
  m_database = GRef<GTlsDatabase>::adopt(g_tls_file_database_new(absolute.get(), GErrorOut(error)));
  if (!m_database) {
    diag(">>>>>> ExtraTrust - cannot load the certificate authorities in %s: %s", pemFile.c_str(),
         error ? error->message : "unreadable");
  }
}

bool ExtraTrust::accepts(GTlsCertificate* certificate, const std::string& host,
                         uint16_t port) const {
  // With no authorities, no certificate or no host there is nothing to verify against, so the
  // certificate is refused.
  if (!m_database || !certificate || host.empty()) return false;
  auto identity = GRef<GSocketConnectable>::adopt(g_network_address_new(host.c_str(), port));
  GErrorPtr error;
  GTlsCertificateFlags flags = g_tls_database_verify_chain(
      m_database.get(), certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity.get(),
      nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, GErrorOut(error));
  // Any error or any flag left set refuses the certificate; only a chain with no flags at all
  // passes.
  if (error || flags != 0) return false;
  {
    // Nobody to tell (a client without a web engine): nothing to record or post.
    std::lock_guard guard(m_shared->lock);
    if (!m_shared->listener) return true;
  }

  struct Report {
    // Weak, so a report still queued after the last owner of Shared is gone is dropped without
    // being recorded or posted.
    std::weak_ptr<Shared> shared;
    std::string host;
    GRef<GTlsCertificate> certificate;
  };
  // Always later, never inside the caller's TLS handshake.
  GSource* idle = g_idle_source_new();
  g_source_set_callback(
      idle,
      [](gpointer data) -> gboolean {
        auto* r = static_cast<Report*>(data);
        if (auto shared = r->shared.lock()) {
          // Only this callback and forEachAccepted touch the list, and both run on the main
          // context, so the list needs no lock.
          auto& seen = shared->accepted;
          const bool known = std::any_of(seen.begin(), seen.end(), [&](const auto& entry) {
            return entry.first == r->host &&
                   g_tls_certificate_is_same(entry.second.get(), r->certificate.get());
          });
          if (known) return G_SOURCE_REMOVE;
          seen.emplace_back(r->host, r->certificate);
          Listener listener;
          {
            std::lock_guard guard(shared->lock);
            // Copied under the lock and called outside it, so setListener may run from another
            // thread while the listener runs.
            listener = shared->listener;
          }
          if (listener) listener(r->host, r->certificate.get());
        }
        return G_SOURCE_REMOVE;
      },
      new Report{m_shared, host, GRef<GTlsCertificate>(certificate)},
      [](gpointer data) { delete static_cast<Report*>(data); });
  // After attaching, the context holds its own reference, so dropping ours leaves the source alive
  // until it runs; its destroy notify then frees the Report.
  g_source_attach(idle, m_mainContext);
  g_source_unref(idle);
  return true;
}

void ExtraTrust::forEachAccepted(const Listener& visit) const {
  for (const auto& [host, certificate] : m_shared->accepted) visit(host, certificate.get());
}

void ExtraTrust::setListener(Listener listener) {
  std::lock_guard guard(m_shared->lock);
  m_shared->listener = std::move(listener);
}

void acceptWithExtraTrust(SoupMessage* message, std::shared_ptr<const ExtraTrust> trust) {
  // A trust that loaded nothing connects no handler, so the message keeps the system's verdict.
  if (!trust || !trust->loaded()) return;
  using Shared = std::shared_ptr<const ExtraTrust>;
  g_signal_connect_data(
      message, "accept-certificate",
      G_CALLBACK(+[](SoupMessage* m, GTlsCertificate* certificate, GTlsCertificateFlags,
                     gpointer data) -> gboolean {
        GUri* uri = soup_message_get_uri(m);
        // The port is -1 when the URI names none; 443 is used for the identity check then.
        const int port = g_uri_get_port(uri);
        const char* host = g_uri_get_host(uri);
        return (*static_cast<Shared*>(data))
            ->accepts(certificate, host ? host : "", static_cast<uint16_t>(port < 0 ? 443 : port));
      }),
      new Shared(std::move(trust)),
      +[](gpointer data, GClosure*) { delete static_cast<Shared*>(data); }, GConnectFlags(0));
}

}  // namespace corva
