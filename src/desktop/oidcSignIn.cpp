/*
 * Runs an OpenID Connect authorization-code sign-in with PKCE in a modal GTK window that holds a
 * WebKit view, one sign-in at a time. perform() makes the state, nonce and verifier, opens the
 * sheet and fetches the provider's discovery document. onDiscovery() loads the authorization page.
 * onDecidePolicy() catches the navigation to the redirect URI and hands it to onRedirect(), which
 * checks the state and exchanges the code at the token endpoint. onToken() checks the id_token's
 * nonce and subject and may fetch user info before finish(). Every HTTP answer and posted callback
 * is dropped once the owner is gone or the sheet it belongs to has ended. Every end goes through
 * fail() or finish(), which disconnect the signals, tear the sheet down and post `done` on the
 * MainQueue.
 */
#include "desktop/oidcSignIn.h"

#include <openssl/rand.h>

#include <algorithm>
#include <map>

#include "desktop/webkitWebView.h"
#include "platform/log.h"
#include "platform/url.h"

namespace corva {

namespace {

// The sheet's only button label; sheetButtons() reports this exact string and tapSheetButton()
// accepts only it.
constexpr const char* kCancelTitle = "취소";
constexpr const char* kSheetTitle = "로그인";
// Deadlines of the three HTTP requests, each set as that request's HttpRequest::timeout.
constexpr auto kDiscoveryTimeout = std::chrono::seconds(20);
constexpr auto kTokenTimeout = std::chrono::seconds(30);
constexpr auto kUserInfoTimeout = std::chrono::seconds(20);
// A page that raises dialogs in a loop costs the app no more than this.
constexpr size_t kMaxDialogs = 64;
// In bytes; clipped() cuts each dialog text to this before it is kept and shown.
constexpr size_t kMaxDialogText = 2048;

// Base64url without padding: standard base64 with '+' and '/' swapped for '-' and '_' and
// everything from the first '=' dropped. For example, 32 bytes encode to 44 characters ending in
// one '=', which leaves 43.
std::string base64Url(const unsigned char* data, size_t size) {
  GCharPtr encoded(g_base64_encode(data, size));
  std::string out = encoded.get();
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  out.erase(std::find(out.begin(), out.end(), '='), out.end());
  return out;
}

// 32 random bytes, base64url: state, nonce and the PKCE verifier (43 characters).
std::optional<std::string> randomToken() {
  unsigned char bytes[32];
  // RAND_bytes reports success only with 1; any other result gives nullopt, and perform() turns
  // that into a failed sign-in.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  return base64Url(bytes, sizeof bytes);
}

// The PKCE S256 challenge is the SHA-256 digest of the verifier's characters, base64url-encoded:
// 32 digest bytes give 43 characters.
std::string codeChallenge(const std::string& verifier) {
  guint8 digest[32];
  // `size` is in and out for g_checksum_get_digest: it goes in as the buffer's size and comes back
  // as 32.
  gsize size = sizeof digest;
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(verifier.data()),
                    static_cast<gssize>(verifier.size()));
  g_checksum_get_digest(checksum, digest, &size);
  g_checksum_free(checksum);
  return base64Url(digest, size);
}

// With no reserved characters allowed and UTF-8 not allowed, everything but unreserved ASCII is
// percent-encoded, so "openid profile" becomes "openid%20profile" and '&' or '=' in a value cannot
// split a field.
std::string escaped(const std::string& value) {
  GCharPtr out(g_uri_escape_string(value.c_str(), nullptr, FALSE));
  return out.get();
}

// Fields keep their given order and are joined with '&'. An empty list gives an empty string.
std::string formBody(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += escaped(name) + "=" + escaped(value);
  }
  return body;
}

// A missing member reads as null, and anything that is not a string parsing to an https URL with a
// host is refused.
bool isHttpsUrl(const nlohmann::json& value) {
  if (!value.is_string()) return false;
  auto url = Url::parse(value.get<std::string>());
  return url && url->scheme == "https" && !url->host.empty();
}

// The members of a redirect's query; a member given twice is refused (absent).
std::optional<std::map<std::string, std::string>> queryOf(const std::string& uri) {
  GErrorPtr error;
  GUri* parsed = g_uri_parse(uri.c_str(), G_URI_FLAGS_ENCODED_QUERY, GErrorOut(error));
  if (!parsed) return std::nullopt;
  std::map<std::string, std::string> out;
  bool duplicate = false;
  // A redirect with no query gives an empty map, which onRedirect() then refuses for its missing
  // state.
  if (const char* query = g_uri_get_query(parsed)) {
    GUriParamsIter iter;
    g_uri_params_iter_init(&iter, query, -1, "&", G_URI_PARAMS_NONE);
    char* name = nullptr;
    char* value = nullptr;
    GErrorPtr paramError;
    while (g_uri_params_iter_next(&iter, &name, &value, GErrorOut(paramError))) {
      GCharPtr n(name);
      GCharPtr v(value);
      // A parameter whose value comes back null is stored as an empty string. A second occurrence
      // of a name fails emplace and marks the whole query as refused.
      if (!out.emplace(n.get(), v ? v.get() : "").second) duplicate = true;
    }
    // A malformed parameter stops the iteration with paramError set and is refused like a
    // duplicate.
    if (paramError) duplicate = true;
  }
  // GUri has no owner here, so it is released by hand before either return.
  g_uri_unref(parsed);
  if (duplicate) return std::nullopt;
  return out;
}

// At most `limit` bytes of UTF-8 `text`, cut before a character, marked when cut.
std::string clipped(const std::string& text, size_t limit) {
  // `limit` counts bytes, not characters.
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  // The ellipsis adds three bytes, so a clipped text can reach limit + 3 bytes.
  return text.substr(0, end) + "\u2026";
}

// A missing member and a non-string member both give nullopt, so comparing the result with a
// stored string treats both as a mismatch.
std::optional<std::string> textMember(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Everything one open sign-in needs. m_sheet owns it, and finish() moves it out, which ends the
// sign-in.
struct OidcSignIn::Sheet {
  // Compared by forThisSheet() so that an HTTP answer for an earlier sheet is dropped.
  unsigned long long id = 0;
  std::function<void(SignInOutcome)> done;
  bool wantsName = false;
  bool wantsEmail = false;
  std::string state;
  std::string nonce;
  std::string verifier;
  std::string tokenEndpoint;
  std::string userInfoEndpoint;
  GtkWindow* window = nullptr;  // destroyed by finish()
  GtkWidget* cancelButton = nullptr;
  GtkLabel* message = nullptr;    // the page's last dialog, above the view
  WebKitWebView* view = nullptr;  // in the window's box
  GRef<WebKitWebContext> context;
  GRef<WebKitNetworkSession> session;
  // onScriptDialog() erases the oldest entry once kMaxDialogs are kept.
  std::vector<std::string> dialogs;  // the newest kMaxDialogs
  // Both decide-policy and load-failed can report the same redirect; this flag makes onRedirect()
  // act only on the first.
  bool redirectSeen = false;
  AccountCredential credential;
};

OidcSignIn::OidcSignIn(OidcSettings settings, HttpClient& http, const IdentityTokenDecoder& decoder,
                       MainQueue& queue)
    : m_settings(std::move(settings)),
      m_http(http),
      m_decoder(decoder),
      m_queue(queue),
      m_extraTrust(m_settings.extraTrust.get()) {
  // Trailing slashes are stripped, so the discovery URL gets exactly one '/' before ".well-known".
  // onDiscovery() compares the document's issuer against this trimmed form, and an issuer that
  // keeps a trailing slash there is refused.
  while (!m_settings.issuer.empty() && m_settings.issuer.back() == '/')
    m_settings.issuer.pop_back();
}

// Posted callbacks hold weak pointers to m_alive and find them expired once the object is gone. An
// open sheet is torn down without finish(), so its `done` is never called.
OidcSignIn::~OidcSignIn() {
  *m_alive = false;
  if (m_sheet) {
    // Disconnecting first keeps the window's destroy signal from reaching onDestroy() and calling
    // fail() on an object being destroyed.
    g_signal_handlers_disconnect_by_data(m_sheet->view, this);
    g_signal_handlers_disconnect_by_data(m_sheet->window, this);
    g_signal_handlers_disconnect_by_data(m_sheet->cancelButton, this);
    gtk_window_destroy(m_sheet->window);
  }
}

void OidcSignIn::perform(const SignInRequest& request, std::function<void(SignInOutcome)> done) {
  const char* fn = "OidcSignIn::perform";
  // A second perform() while a sheet is open gets kSignInErrorNotHandled, posted so that `done`
  // never runs inside perform().
  if (m_sheet) {
    diag(">>>>>> %s - a sign-in is open already; brought forward", fn);
    gtk_window_present(m_sheet->window);
    m_queue.post([done = std::move(done)] {
      done(SignInError{kSignInErrorNotHandled, "a sign-in is open already"});
    });
    return;
  }
  m_sheet = std::make_unique<Sheet>();
  m_sheet->id = m_nextId++;
  m_sheet->done = std::move(done);
  for (SignInScope scope : request.requestedScopes) {
    if (scope == SignInScope::FullName) m_sheet->wantsName = true;
    if (scope == SignInScope::Email) m_sheet->wantsEmail = true;
  }
  // The sheet is opened before any check can fail, because fail() and finish() disconnect and
  // destroy its widgets, which must exist by then.
  auto state = randomToken();
  auto nonce = randomToken();
  auto verifier = randomToken();
  openSheet(request.presentationAnchor);
  if (!state || !nonce || !verifier) return fail(kSignInErrorUnknown, "no random numbers");
  m_sheet->state = *state;
  m_sheet->nonce = *nonce;
  m_sheet->verifier = *verifier;
  // Without an issuer, a client id or a redirect URI, nothing is requested and the open sheet is
  // closed through fail().
  if (m_settings.issuer.empty() || m_settings.clientId.empty() || m_settings.redirectUri.empty()) {
    return fail(kSignInErrorUnknown, "no provider configured");
  }
  HttpRequest discovery;
  discovery.url = m_settings.issuer + "/.well-known/openid-configuration";
  discovery.headers = {{"Accept", "application/json"}};
  discovery.timeout = kDiscoveryTimeout;
  diag(">>>>>> %s - provider %s", fn, m_settings.issuer.c_str());
  // The answer is bound to this sheet's id and reaches onDiscovery() only while this sheet is
  // still open.
  m_http.send(discovery, forThisSheet(&OidcSignIn::onDiscovery));
}

void OidcSignIn::openSheet(void* anchor) {
  Sheet& sheet = *m_sheet;
  sheet.window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(sheet.window, kSheetTitle);
  gtk_window_set_modal(sheet.window, TRUE);
  gtk_window_set_destroy_with_parent(sheet.window, TRUE);
  int width = 375;
  int height = 600;
  // The anchor is taken as a widget. When its root is a window, the sheet becomes transient for it
  // and takes its width (at least 320) and its height minus 40 (at least 400); an 800×500 window
  // gives 800×460.
  if (anchor) {
    if (GtkRoot* root = gtk_widget_get_root(GTK_WIDGET(anchor)); root && GTK_IS_WINDOW(root)) {
      gtk_window_set_transient_for(sheet.window, GTK_WINDOW(root));
      width = std::max(gtk_widget_get_width(GTK_WIDGET(root)), 320);
      height = std::max(gtk_widget_get_height(GTK_WIDGET(root)) - 40, 400);
    }
  }
  gtk_window_set_default_size(sheet.window, width, height);
  GtkWidget* header = gtk_header_bar_new();
  // Without title buttons, the header's only button is Cancel. A close request still reaches
  // onCloseRequest().
  gtk_header_bar_set_show_title_buttons(GTK_HEADER_BAR(header), FALSE);
  sheet.cancelButton = gtk_button_new_with_label(kCancelTitle);
  gtk_header_bar_pack_start(GTK_HEADER_BAR(header), sheet.cancelButton);
  gtk_window_set_titlebar(sheet.window, header);

  // Its own cookies, in memory only, gone with the sheet.
  sheet.session = GRef<WebKitNetworkSession>::adopt(webkit_network_session_new_ephemeral());
  // Its own web processes: no extensions, so no secret that proves the store's page (the
  // provider's pages may be on the store's host).
  sheet.context = GRef<WebKitWebContext>::adopt(webkit_web_context_new());
  sheet.view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", sheet.context.get(),
                                   "network-session", sheet.session.get(), nullptr));
  gtk_widget_set_vexpand(GTK_WIDGET(sheet.view), TRUE);
  // The alert role makes assistive technology announce each dialog text shown here.
  sheet.message = GTK_LABEL(
      g_object_new(GTK_TYPE_LABEL, "accessible-role", GTK_ACCESSIBLE_ROLE_ALERT, nullptr));
  gtk_label_set_wrap(sheet.message, TRUE);
  gtk_label_set_wrap_mode(sheet.message, PANGO_WRAP_WORD_CHAR);
  gtk_label_set_lines(sheet.message, 3);
  gtk_label_set_ellipsize(sheet.message, PANGO_ELLIPSIZE_END);
  gtk_label_set_xalign(sheet.message, 0);
  gtk_widget_set_margin_start(GTK_WIDGET(sheet.message), 8);
  gtk_widget_set_margin_end(GTK_WIDGET(sheet.message), 8);
  gtk_widget_set_margin_top(GTK_WIDGET(sheet.message), 8);
  gtk_widget_set_margin_bottom(GTK_WIDGET(sheet.message), 8);
  // Stays hidden until a dialog with non-empty text arrives.
  gtk_widget_set_visible(GTK_WIDGET(sheet.message), FALSE);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_append(GTK_BOX(box), GTK_WIDGET(sheet.message));
  gtk_box_append(GTK_BOX(box), GTK_WIDGET(sheet.view));
  gtk_window_set_child(sheet.window, box);

  // Every handler gets `this` as its data, which lets finish() and the destructor disconnect them
  // all by data.
  g_signal_connect(sheet.view, "decide-policy", G_CALLBACK(&onDecidePolicy), this);
  g_signal_connect(sheet.view, "load-failed", G_CALLBACK(&onLoadFailed), this);
  g_signal_connect(sheet.view, "load-failed-with-tls-errors", G_CALLBACK(&onTlsErrors), this);
  g_signal_connect(sheet.view, "script-dialog", G_CALLBACK(&onScriptDialog), this);
  g_signal_connect(sheet.window, "close-request", G_CALLBACK(&onCloseRequest), this);
  g_signal_connect(sheet.window, "destroy", G_CALLBACK(&onDestroy), this);
  g_signal_connect(sheet.cancelButton, "clicked", G_CALLBACK(&onCancelClicked), this);
  gtk_window_present(sheet.window);
}

std::function<void(HttpResponse)> OidcSignIn::forThisSheet(
    void (OidcSignIn::*then)(const HttpResponse&)) {
  std::weak_ptr<bool> alive = m_alive;
  const unsigned long long id = m_sheet->id;
  return [this, alive, id, then](HttpResponse response) {
    // The owner is gone, so `this` is not touched.
    if (!alive.lock()) return;
    // An answer for a sign-in that was cancelled meanwhile finds nobody waiting.
    if (!m_sheet || m_sheet->id != id) return;
    (this->*then)(response);
  };
}

// The checks run in order (transport error, status, JSON, issuer, endpoints). The first that fails
// ends the sign-in with its own error code.
void OidcSignIn::onDiscovery(const HttpResponse& response) {
  if (response.error) return fail(kSignInErrorUnknown, "provider unreachable: " + *response.error);
  if (response.status != 200) {
    return fail(kSignInErrorFailed, "discovery answered " + std::to_string(response.status));
  }
  // Parsing without exceptions turns malformed JSON into a discarded value, which is not an object
  // and is refused below.
  nlohmann::json doc = nlohmann::json::parse(response.body, nullptr, false);
  if (!doc.is_object()) return fail(kSignInErrorInvalidResponse, "discovery is not a JSON object");
  std::optional<std::string> issuer = textMember(doc, "issuer");
  // The issuer must equal the configured, trimmed issuer byte for byte.
  if (!issuer || *issuer != m_settings.issuer) {
    return fail(kSignInErrorInvalidResponse, "discovery names another issuer");
  }
  if (!isHttpsUrl(doc["authorization_endpoint"]) || !isHttpsUrl(doc["token_endpoint"])) {
    return fail(kSignInErrorInvalidResponse, "discovery lacks https endpoints");
  }
  m_sheet->tokenEndpoint = doc["token_endpoint"];
  // User info is optional. With no endpoint, onToken() finishes with the identity token alone.
  if (isHttpsUrl(doc["userinfo_endpoint"])) m_sheet->userInfoEndpoint = doc["userinfo_endpoint"];

  // With both a name and an e-mail wanted, the scope is "openid profile email".
  std::string scope = "openid";
  if (m_sheet->wantsName) scope += " profile";
  if (m_sheet->wantsEmail) scope += " email";
  std::string endpoint = doc["authorization_endpoint"];
  // The parameters are appended with '&' when the endpoint already has a query, and with '?'
  // otherwise.
  std::string url = endpoint + (endpoint.find('?') == std::string::npos ? "?" : "&") +
                    formBody({{"response_type", "code"},
                              {"client_id", m_settings.clientId},
                              {"redirect_uri", m_settings.redirectUri},
                              {"scope", scope},
                              {"state", m_sheet->state},
                              {"nonce", m_sheet->nonce},
                              {"code_challenge", codeChallenge(m_sheet->verifier)},
                              {"code_challenge_method", "S256"}});
  // What the app's own requests accepted through the extra authority (the discovery just now),
  // the sheet accepts too: its first page then loads without a failed attempt.
  if (m_extraTrust) {
    WebKitNetworkSession* session = m_sheet->session.get();
    // Each accepted host and certificate pair is allowed in the sheet's ephemeral network session
    // before the first load.
    m_extraTrust->forEachAccepted([session](const std::string& host, GTlsCertificate* cert) {
      webkit_network_session_allow_tls_certificate_for_host(session, cert, host.c_str());
    });
  }
  webkit_web_view_load_uri(m_sheet->view, url.c_str());
}

// The prefix match ignores ASCII case, and the redirect URI must end there or go on with '?' or
// '#'. For a redirect URI R, "R?code=1" and "R#x" match, while "Rx" and "R/x" do not.
bool OidcSignIn::isRedirect(const std::string& uri) const {
  const std::string& base = m_settings.redirectUri;
  if (uri.size() < base.size() || g_ascii_strncasecmp(uri.c_str(), base.c_str(), base.size()))
    return false;
  return uri.size() == base.size() || uri[base.size()] == '?' || uri[base.size()] == '#';
}

void OidcSignIn::onRedirect(const std::string& uri) {
  // A sign-in that has ended, or whose redirect was already handled, ignores this one.
  if (!m_sheet || m_sheet->redirectSeen) return;
  m_sheet->redirectSeen = true;
  auto query = queryOf(uri);
  if (!query) return fail(kSignInErrorInvalidResponse, "unreadable redirect");
  auto member = [&](const char* name) -> std::optional<std::string> {
    auto it = query->find(name);
    if (it == query->end()) return std::nullopt;
    return it->second;
  };
  // A redirect that is not the answer to this request is refused first, whatever it says.
  if (member("state") != m_sheet->state) {
    return fail(kSignInErrorInvalidResponse, "redirect with a wrong state");
  }
  if (auto error = member("error")) {
    // The user declining at the provider counts as a cancellation, not a failure.
    if (*error == "access_denied") return fail(kSignInErrorCanceled, "declined at the provider");
    return fail(kSignInErrorFailed, "provider error " + *error);
  }
  auto code = member("code");
  if (!code || code->empty()) return fail(kSignInErrorInvalidResponse, "redirect without code");
  HttpRequest token;
  token.method = "POST";
  token.url = m_sheet->tokenEndpoint;
  token.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                   {"Accept", "application/json"}};
  // The verifier goes with the code, so the token endpoint can check it against the challenge sent
  // earlier.
  token.body = formBody({{"grant_type", "authorization_code"},
                         {"code", *code},
                         {"redirect_uri", m_settings.redirectUri},
                         {"client_id", m_settings.clientId},
                         {"code_verifier", m_sheet->verifier}});
  token.timeout = kTokenTimeout;
  diag(">>>>>> %s - code %s, exchanging", "OidcSignIn::onRedirect", redact(*code).c_str());
  m_http.send(token, forThisSheet(&OidcSignIn::onToken));
}

void OidcSignIn::onToken(const HttpResponse& response) {
  if (response.error) return fail(kSignInErrorUnknown, "token endpoint: " + *response.error);
  // The body is parsed before the status check so that a refusal can report the body's "error"
  // member.
  nlohmann::json answer = nlohmann::json::parse(response.body, nullptr, false);
  if (response.status != 200) {
    std::string error = answer.is_object() ? textMember(answer, "error").value_or("") : "";
    return fail(kSignInErrorFailed,
                "token endpoint answered " + std::to_string(response.status) + " " + error);
  }
  if (!answer.is_object()) return fail(kSignInErrorInvalidResponse, "token answer is not JSON");
  std::optional<std::string> idToken = textMember(answer, "id_token");
  if (!idToken) return fail(kSignInErrorInvalidResponse, "token answer without id_token");
  // The decoder returns nullopt for a token it cannot decode; that refuses the sign-in.
  std::optional<nlohmann::json> claims = m_decoder.claims(*idToken);
  if (!claims) return fail(kSignInErrorInvalidResponse, "id_token does not decode");
  // A missing or non-string nonce gives nullopt and fails this comparison.
  if (textMember(*claims, "nonce") != m_sheet->nonce) {
    return fail(kSignInErrorInvalidResponse, "id_token with a wrong nonce");
  }
  std::optional<std::string> subject = textMember(*claims, "sub");
  if (!subject || subject->empty())
    return fail(kSignInErrorInvalidResponse, "id_token without sub");
  m_sheet->credential.user = *subject;
  m_sheet->credential.identityToken = *idToken;
  std::optional<std::string> accessToken = textMember(answer, "access_token");
  // Without a user info endpoint or an access token, the credential holds only the subject and the
  // identity token.
  if (m_sheet->userInfoEndpoint.empty() || !accessToken) {
    return finish(SignInCredential(m_sheet->credential));
  }
  HttpRequest info;
  info.url = m_sheet->userInfoEndpoint;
  info.headers = {{"Authorization", "Bearer " + *accessToken}, {"Accept", "application/json"}};
  info.timeout = kUserInfoTimeout;
  m_http.send(info, forThisSheet(&OidcSignIn::onUserInfo));
}

void OidcSignIn::onUserInfo(const HttpResponse& response) {
  // The sign-in stands without it; only the e-mail and the name are missing then.
  nlohmann::json info = nlohmann::json::parse(response.body, nullptr, false);
  AccountCredential& credential = m_sheet->credential;
  // Any failure here is only logged; finish() below still succeeds.
  if (response.error || response.status != 200 || !info.is_object()) {
    diag(">>>>>> %s - no user info (%s)", "OidcSignIn::onUserInfo",
         response.error ? response.error->c_str() : std::to_string(response.status).c_str());
  } else if (textMember(info, "sub") != credential.user) {
    diag(">>>>>> %s - user info of another subject, ignored", "OidcSignIn::onUserInfo");
  } else {
    if (m_sheet->wantsEmail) credential.email = textMember(info, "email");
    if (m_sheet->wantsName) {
      PersonNameComponents name{textMember(info, "given_name"), textMember(info, "family_name")};
      // A full name is set only when at least one of its two parts came back.
      if (name.givenName || name.familyName) credential.fullName = name;
    }
  }
  finish(SignInCredential(credential));
}

void OidcSignIn::fail(long code, const std::string& why, bool windowClosing) {
  diag(">>>>>> %s - %ld: %s", "OidcSignIn::fail", code, why.c_str());
  finish(SignInError{code, why}, windowClosing);
}

// `windowClosing` is true when GTK is already closing or destroying the window, so it is not
// destroyed a second time.
void OidcSignIn::finish(SignInOutcome outcome, bool windowClosing) {
  if (!m_sheet) return;
  // Moving the sheet out first makes any re-entrant fail() or finish() find no sheet and return.
  std::unique_ptr<Sheet> sheet = std::move(m_sheet);
  g_signal_handlers_disconnect_by_data(sheet->view, this);
  g_signal_handlers_disconnect_by_data(sheet->window, this);
  g_signal_handlers_disconnect_by_data(sheet->cancelButton, this);
  webkit_web_view_stop_loading(sheet->view);
  if (!windowClosing) gtk_window_destroy(sheet->window);
  // `done` is posted so that it never runs inside a GTK or WebKit signal. The Sheet, with its web
  // context and network session references, is released when this function returns.
  m_queue.post([done = std::move(sheet->done), outcome = std::move(outcome)]() mutable {
    done(std::move(outcome));
  });
}

gboolean OidcSignIn::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<OidcSignIn*>(data);
  // Every response is accepted; only navigations are filtered.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    // Any other decision type, such as a new window, is ignored.
    webkit_policy_decision_ignore(decision);  // no new windows from the provider's page
    return TRUE;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = request ? webkit_uri_request_get_uri(request) : "";
  if (self->isRedirect(uri)) {
    // The redirect URI is never loaded; its query is read here instead.
    webkit_policy_decision_ignore(decision);
    // Not inside the engine's signal: the answer closes the sheet and its view.
    std::weak_ptr<bool> alive = self->m_alive;
    self->m_queue.post([self, alive, uri] {
      if (alive.lock()) self->onRedirect(uri);
    });
    return TRUE;
  }
  auto parsed = Url::parse(uri);
  // Only http, https and about:blank are let through, and only when Url::parse accepts the URI.
  // Anything else is logged and ignored.
  if (parsed && (parsed->scheme == "https" || parsed->scheme == "http" || uri == "about:blank")) {
    webkit_policy_decision_use(decision);
  } else {
    diag(">>>>>> %s - refused in the sign-in sheet: %s", "OidcSignIn::onDecidePolicy", uri.c_str());
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

gboolean OidcSignIn::onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error,
                                  gpointer data) {
  auto* self = static_cast<OidcSignIn*>(data);
  // Cancelled loads and loads interrupted by a policy decision, the ignored redirect among them,
  // are not failures.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return TRUE;
  }
  std::string failed = uri ? uri : "";
  std::string why = "the provider's page did not load: " + failed + ": " +
                    (error ? error->message : "unknown error");
  std::weak_ptr<bool> alive = self->m_alive;
  self->m_queue.post([self, alive, failed, why] {
    if (!alive.lock()) return;
    // A failed load of the redirect URI still carries the answer, so it is handled as a redirect.
    // onRedirect()'s flag keeps it from being handled twice.
    if (self->isRedirect(failed)) return self->onRedirect(failed);
    self->fail(kSignInErrorUnknown, why);
  });
  return TRUE;
}

gboolean OidcSignIn::onTlsErrors(WebKitWebView* view, char* uri, GTlsCertificate* certificate,
                                 GTlsCertificateFlags, gpointer data) {
  auto* self = static_cast<OidcSignIn*>(data);
  // The same rule as the container's.
  if (self->m_sheet &&
      allowWhenExtraTrusted(self->m_sheet->session.get(), self->m_extraTrust, uri, certificate)) {
    webkit_web_view_load_uri(view, uri);
    return TRUE;
  }
  std::string why = std::string("certificate refused for ") + (uri ? uri : "");
  std::weak_ptr<bool> alive = self->m_alive;
  self->m_queue.post([self, alive, why] {
    if (alive.lock()) self->fail(kSignInErrorUnknown, why);
  });
  return TRUE;
}

gboolean OidcSignIn::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* self = static_cast<OidcSignIn*>(data);
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      // Confirm dialogs are always answered with No.
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
      break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
      // A page never keeps the user in the sheet.
      webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
      break;
    default:
      break;  // an alert is only shown; a prompt left unanswered gives the page null
  }
  // The dialog is answered even with no sheet open. Returning TRUE keeps WebKit from showing a
  // dialog of its own.
  if (!self->m_sheet) return TRUE;
  const char* message = webkit_script_dialog_get_message(dialog);
  std::string text = clipped(message ? message : "", kMaxDialogText);
  Sheet& sheet = *self->m_sheet;
  // Only the newest kMaxDialogs texts are kept.
  if (sheet.dialogs.size() == kMaxDialogs) sheet.dialogs.erase(sheet.dialogs.begin());
  sheet.dialogs.push_back(text);
  gtk_label_set_text(sheet.message, text.c_str());
  // An empty text hides the label, and sheetMessage() then returns "".
  gtk_widget_set_visible(GTK_WIDGET(sheet.message), !text.empty());
  return TRUE;
}

gboolean OidcSignIn::onCloseRequest(GtkWindow*, gpointer data) {
  // `windowClosing` keeps finish() from destroying a window that GTK is closing itself.
  static_cast<OidcSignIn*>(data)->fail(kSignInErrorCanceled, "sheet closed", true);
  return FALSE;  // GTK closes the window
}

void OidcSignIn::onDestroy(GtkWidget*, gpointer data) {
  // Taken down with the app's window.
  static_cast<OidcSignIn*>(data)->fail(kSignInErrorCanceled, "sheet destroyed", true);
}

void OidcSignIn::dismiss() {
  if (m_sheet) fail(kSignInErrorCanceled, "dismissed by the app");
}

void OidcSignIn::onCancelClicked(GtkButton*, gpointer data) {
  static_cast<OidcSignIn*>(data)->fail(kSignInErrorCanceled, "cancelled");
}

std::vector<std::string> OidcSignIn::sheetButtons() const {
  if (!m_sheet) return {};
  return {kCancelTitle};
}

bool OidcSignIn::tapSheetButton(const std::string& title) {
  if (!m_sheet || title != kCancelTitle) return false;
  // Emitting "clicked" takes the same path as a user's click, through onCancelClicked() to fail().
  g_signal_emit_by_name(m_sheet->cancelButton, "clicked");
  return true;
}

std::string OidcSignIn::sheetURL() const {
  if (!m_sheet) return "";
  const char* uri = webkit_web_view_get_uri(m_sheet->view);
  return uri ? uri : "";
}

std::vector<std::string> OidcSignIn::sheetDialogs() const {
  if (!m_sheet) return {};
  return m_sheet->dialogs;
}

std::string OidcSignIn::sheetMessage() const {
  // A hidden label counts as no message, even if it still holds an older text.
  if (!m_sheet || !gtk_widget_get_visible(GTK_WIDGET(m_sheet->message))) return "";
  return gtk_label_get_text(m_sheet->message);
}

void OidcSignIn::evaluateInSheet(const std::string& script,
                                 std::function<void(ScriptResult)> done) {
  // With no sheet open, the error is posted so that `done` never runs inside this call.
  if (!m_sheet) {
    m_queue.post([done = std::move(done)] { done({std::nullopt, "no sign-in sheet is open"}); });
    return;
  }
  // `done` moves to the heap as the callback's data, and the callback's unique_ptr frees it after
  // calling it.
  auto* pending = new std::function<void(ScriptResult)>(std::move(done));
  webkit_web_view_evaluate_javascript(
      m_sheet->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(ScriptResult)>> done(
            static_cast<std::function<void(ScriptResult)>*>(data));
        GErrorPtr error;
        GRef<JSCValue> value = GRef<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(
            WEBKIT_WEB_VIEW(source), result, GErrorOut(error)));
        ScriptResult out;
        if (error) {
          out.error = error->message;
        } else if (value && !jsc_value_is_undefined(value.get())) {
          GCharPtr json(jsc_value_to_json(value.get(), 0));
          if (json) out.value = json.get();
        }
        (*done)(out);
      },
      pending);
}

}  // namespace corva
