// The smallest WebKitGTK 6 window that loads one page: the yardstick for the app's start.
//
//   bare_webview [--trust-cert PEM [--server-cert PEM]] [--data-dir DIR] [--screen WxH] URL
//
// One GtkWindow, one WebKitWebView in a network session of its own (DIR, or an ephemeral one).
// A certificate that fails the system's trust is accepted only when it verifies against PEM for
// the page's host, exactly as the app's web view does, and the page is loaded again; with
// --server-cert that certificate is accepted before the first load instead. When the
// first load finishes without error it prints "bare_webview: finished URL" and exits 0; a load
// that fails prints "bare_webview: failed ..." and exits 1.
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "desktop/gref.h"

namespace {

using corva::GErrorOut;
using corva::GErrorPtr;
using corva::GMainLoopPtr;
using corva::GUriPtr;
using corva::GRef;


struct Bare {
  GMainLoop* loop = nullptr;
  WebKitWebView* view = nullptr;  // owned by the window
  GRef<WebKitNetworkSession> session;
  GRef<GTlsDatabase> extraTrust;
  bool failed = false;  // the current load failed; the engine still reports it as finished
  int status = 1;
};

void finish(Bare& bare, int status) {
  bare.status = status;
  g_main_loop_quit(bare.loop);
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& bare = *static_cast<Bare*>(data);
  if (event == WEBKIT_LOAD_STARTED) bare.failed = false;
  // Marks on startup_bench's timeline.
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) {
    std::printf("bare_webview: %s %s\n", event == WEBKIT_LOAD_STARTED ? "started" : "committed",
                webkit_web_view_get_uri(view));
    std::fflush(stdout);
  }
  if (event != WEBKIT_LOAD_FINISHED || bare.failed) return;
  std::printf("bare_webview: finished %s\n", webkit_web_view_get_uri(view));
  std::fflush(stdout);
  finish(bare, 0);
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
  auto& bare = *static_cast<Bare*>(data);
  bare.failed = true;
  // A load replaced by the reload after a trusted certificate is not a failure of the page.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
  std::printf("bare_webview: failed %s: %s\n", uri, error ? error->message : "?");
  std::fflush(stdout);
  finish(bare, 1);
  return FALSE;
}

// Accepts `certificate` for the host of `url` when it verifies there against the extra
// authority, as the app's web view does; answers the host, or null when it was refused.
const char* allowWhenTrusted(Bare& bare, const char* url, GTlsCertificate* certificate,
                             GUriPtr& parsed) {
  parsed.reset(g_uri_parse(url, G_URI_FLAGS_NONE, nullptr));
  const char* host = parsed ? g_uri_get_host(parsed.get()) : nullptr;
  if (!bare.extraTrust || !certificate || !host) return nullptr;
  const int port = g_uri_get_port(parsed.get());
  auto identity = GRef<GSocketConnectable>::adopt(
      g_network_address_new(host, static_cast<guint16>(port > 0 ? port : 443)));
  GErrorPtr error;
  GTlsCertificateFlags flags = g_tls_database_verify_chain(
      bare.extraTrust.get(), certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
      identity.get(), nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, GErrorOut(error));
  if (error || flags != 0) return nullptr;
  webkit_network_session_allow_tls_certificate_for_host(bare.session.get(), certificate, host);
  return host;
}

gboolean onTlsErrors(WebKitWebView* view, char* uri, GTlsCertificate* certificate,
                     GTlsCertificateFlags, gpointer data) {
  auto& bare = *static_cast<Bare*>(data);
  bare.failed = true;
  if (!bare.extraTrust) return FALSE;
  GUriPtr parsed;
  if (!allowWhenTrusted(bare, uri, certificate, parsed)) {
    const char* host = parsed ? g_uri_get_host(parsed.get()) : nullptr;
    if (host) std::printf("bare_webview: certificate of %s refused\n", host);
    return FALSE;
  }
  webkit_web_view_load_uri(view, uri);
  return TRUE;
}

void usage() {
  std::fprintf(stderr,
               "usage: bare_webview [--trust-cert PEM [--server-cert PEM]] [--data-dir DIR] "
               "[--screen WxH] URL\n");
}

}  // namespace

// The server's own certificate, verified against the extra authority and accepted for the
// URL's host before the load: the first load then goes through as on a host the system trusts
// (the app takes the same step from its gate's requests), with no failed first attempt.
static bool allowUpFront(Bare& bare, const std::string& pem, const std::string& url) {
  auto certificate =
      GRef<GTlsCertificate>::adopt(g_tls_certificate_new_from_file(pem.c_str(), nullptr));
  GUriPtr parsed;
  if (allowWhenTrusted(bare, url.c_str(), certificate.get(), parsed)) return true;
  std::fprintf(stderr, "bare_webview: %s is not a certificate of %s\n", pem.c_str(), url.c_str());
  return false;
}

int main(int argc, char** argv) {
  std::string url, trustCert, serverCert, dataDir;
  int width = 375, height = 667;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--trust-cert" && hasValue) {
      trustCert = argv[++i];
    } else if (arg == "--server-cert" && hasValue) {
      serverCert = argv[++i];
    } else if (arg == "--data-dir" && hasValue) {
      dataDir = argv[++i];
    } else if (arg == "--screen" && hasValue &&
               std::sscanf(argv[++i], "%dx%d", &width, &height) == 2 && width > 0 && height > 0) {
    } else if (url.empty() && arg.rfind("--", 0) != 0) {
      url = arg;
    } else {
      usage();
      return 2;
    }
  }
  if (url.empty()) {
    usage();
    return 2;
  }

  gtk_init();
  std::printf("bare_webview: GTK ready\n");
  std::fflush(stdout);
  Bare bare;
  GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
  bare.loop = loop.get();
  if (!trustCert.empty()) {
    GErrorPtr error;
    bare.extraTrust =
        GRef<GTlsDatabase>::adopt(g_tls_file_database_new(trustCert.c_str(), GErrorOut(error)));
    if (!bare.extraTrust) {
      std::fprintf(stderr, "bare_webview: %s: %s\n", trustCert.c_str(),
                   error ? error->message : "unreadable");
      return 2;
    }
  }
  if (dataDir.empty()) {
    bare.session = GRef<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
  } else {
    const std::string data = dataDir + "/data", cache = dataDir + "/cache";
    bare.session =
        GRef<WebKitNetworkSession>::adopt(webkit_network_session_new(data.c_str(), cache.c_str()));
  }
  bare.view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", bare.session.get(), nullptr));
  if (!serverCert.empty() && !allowUpFront(bare, serverCert, url)) return 2;
  g_signal_connect(bare.view, "load-changed", G_CALLBACK(onLoadChanged), &bare);
  g_signal_connect(bare.view, "load-failed", G_CALLBACK(onLoadFailed), &bare);
  g_signal_connect(bare.view, "load-failed-with-tls-errors", G_CALLBACK(onTlsErrors), &bare);

  // The window owns the view (a floating reference, sunk when it becomes the child).
  GtkWidget* window = gtk_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(bare.view));
  g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     std::printf("bare_webview: window mapped\n");
                     std::fflush(stdout);
                   }),
                   nullptr);
  gtk_window_present(GTK_WINDOW(window));
  webkit_web_view_load_uri(bare.view, url.c_str());
  // Its web process starts with this first load.
  std::printf("bare_webview: engine started\n");
  std::fflush(stdout);

  g_main_loop_run(bare.loop);

  g_signal_handlers_disconnect_by_data(bare.view, &bare);
  gtk_window_destroy(GTK_WINDOW(window));
  return bare.status;
}
