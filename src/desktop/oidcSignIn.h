// The sign-in port on OpenID Connect: the authorization-code flow with PKCE, state and nonce,
// shown as a modal sheet over the app's window (a GTK window with its own web view and an
// ephemeral network session, so the provider's cookies never mix with the store's).
#pragma once
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>
#include <string>

#include "desktop/gref.h"
#include "desktop/net/extraTrust.h"
#include "platform/http.h"
#include "platform/mainQueue.h"
#include "platform/signIn.h"

namespace corva {

struct OidcSettings {
  std::string issuer;  // the provider; its discovery document lies below it
  std::string clientId;
  std::string redirectUri;  // the app's own address the provider sends the answer to
  // The app's extra authorities for the sheet's pages, as the container's (may be null).
  std::shared_ptr<const ExtraTrust> extraTrust;
};

// The sheet's web view has a web context of its own: the container's (the default one) loads
// the frame guard and hands it the run's secret; the provider's pages get neither. Their
// script dialogs stay in the sheet: each text is recorded, shown as a line above the page, and
// answered at once (confirm and prompt as declined, leaving a page as allowed).
//
// Outcomes: the sheet closed or the user declined → 1001; an answer that breaks the protocol
// (wrong state, no id token, wrong nonce, an unreadable document) → 1002; a second request
// while a sheet is open → 1003; the provider reported an error → 1004; the provider could not
// be reached → 1000. `http` carries the discovery, token and user-info requests (TLS
// verified); everything runs on the main thread.
class OidcSignIn : public SignInService {
 public:
  OidcSignIn(OidcSettings settings, HttpClient& http, const IdentityTokenDecoder& decoder,
             MainQueue& queue);
  ~OidcSignIn() override;
  OidcSignIn(const OidcSignIn&) = delete;
  OidcSignIn& operator=(const OidcSignIn&) = delete;

  void perform(const SignInRequest& request, std::function<void(SignInOutcome)> done) override;
  void dismiss() override;
  bool isPresenting() const override { return static_cast<bool>(m_sheet); }
  std::vector<std::string> sheetButtons() const override;
  bool tapSheetButton(const std::string& title) override;
  std::string sheetURL() const override;
  std::vector<std::string> sheetDialogs() const override;
  std::string sheetMessage() const override;
  void evaluateInSheet(const std::string& script, std::function<void(ScriptResult)> done) override;

 private:
  struct Sheet;
  void openSheet(void* anchor);
  void onDiscovery(const HttpResponse& response);
  void onRedirect(const std::string& uri);
  void onToken(const HttpResponse& response);
  void onUserInfo(const HttpResponse& response);
  // Ends the open sign-in: closes the sheet (unless GTK is closing it) and answers later.
  void finish(SignInOutcome outcome, bool windowClosing = false);
  void fail(long code, const std::string& why, bool windowClosing = false);
  bool isRedirect(const std::string& uri) const;
  // Runs `then` on the main queue if the same sign-in is still open.
  std::function<void(HttpResponse)> forThisSheet(void (OidcSignIn::*then)(const HttpResponse&));

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType,
                                 gpointer self);
  static gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError*, gpointer self);
  static gboolean onTlsErrors(WebKitWebView*, char* uri, GTlsCertificate*, GTlsCertificateFlags,
                              gpointer self);
  static gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog*, gpointer self);
  static gboolean onCloseRequest(GtkWindow*, gpointer self);
  static void onDestroy(GtkWidget*, gpointer self);
  static void onCancelClicked(GtkButton*, gpointer self);

  OidcSettings m_settings;
  HttpClient& m_http;
  const IdentityTokenDecoder& m_decoder;
  MainQueue& m_queue;
  const ExtraTrust* m_extraTrust;  // the settings' own
  std::unique_ptr<Sheet> m_sheet;
  unsigned long long m_nextId = 1;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace corva
