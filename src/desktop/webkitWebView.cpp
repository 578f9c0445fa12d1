#include "desktop/webkitWebView.h"

#include <libsoup/soup.h>

#include <utility>

#include "desktop/frameGuardProtocol.h"
#include "desktop/installLayout.h"
#include "desktop/net/transportFailure.h"
#include "desktop/webkitScrollEvents.h"
#include "platform/log.h"
#include "platform/url.h"
#include "platform/value.h"

namespace corva {

namespace {
// Closure data for async calls: the completion plus a liveness flag of the adapter.
template <typename F>
struct Pending {
  std::weak_ptr<bool> alive;
  F completion;
};
}  // namespace

namespace {
// Addresses compared as the engine serialises them (it reports what it parsed, not our text).
std::string sameAddressForm(const std::string& url) {
  auto parsed = Url::parse(url);
  return parsed ? parsed->href() : url;
}

}  // namespace

WebKitWebViewFactory::WebKitWebViewFactory(
    const std::string& dataDir, const std::string& cacheDir, std::shared_ptr<ExtraTrust> extraTrust,
    const std::string& storeOrigin,
    const std::vector<std::pair<std::string, std::string>>& appHeaders)
    : m_extraTrust(std::move(extraTrust)) {
  // Before any web process starts: every frame gets the guard of the extension, which alone
  // (with this process) knows the secret that proves a message came from the store's page.
  // 128 random bits; "" when the system has no randomness.
  const std::string secret = randomHex(16).value_or("");
  if (secret.empty()) diag(">>>>>> WebKitWebViewFactory - no randomness: no page messages");
  m_proof = secret.empty() ? "" : dialogProof(secret);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_set_web_process_extensions_directory(context, webExtensionsDir().c_str());
  GVariantBuilder headers;
  g_variant_builder_init(&headers, G_VARIANT_TYPE("a(ss)"));
  for (const auto& [name, value] : appHeaders) {
    g_variant_builder_add(&headers, "(ss)", name.c_str(), value.c_str());
  }
  webkit_web_context_set_web_process_extensions_initialization_user_data(
      context, g_variant_new(kFrameGuardDataType, storeOrigin.c_str(), secret.c_str(), &headers));
  std::string data = dataDir + "/Library/WebKit";
  m_session =
      GRef<WebKitNetworkSession>::adopt(webkit_network_session_new(data.c_str(), cacheDir.c_str()));
  WebKitCookieManager* cookies = webkit_network_session_get_cookie_manager(m_session.get());
  webkit_cookie_manager_set_accept_policy(cookies, WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS);
  std::string cookieFile = dataDir + "/Library/Cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(cookies, cookieFile.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  if (auto origin = Url::parse(storeOrigin)) m_storeHost = origin->host;
  if (m_extraTrust && m_extraTrust->loaded()) {
    // What the app's own requests accepted (the gate's come first), the engine accepts too:
    // the store's first page then loads without a failed attempt.
    m_extraTrust->setListener(
        [session = m_session](const std::string& host, GTlsCertificate* certificate) {
          webkit_network_session_allow_tls_certificate_for_host(session.get(), certificate,
                                                                host.c_str());
        });
  } else {
    m_extraTrust.reset();
  }
}

WebKitWebViewFactory::~WebKitWebViewFactory() = default;

std::unique_ptr<WebView> WebKitWebViewFactory::makeWebView() {
  if (m_warm) return std::move(m_warm);
  return std::make_unique<WebKitWebViewAdapter>(m_session.get(), m_extraTrust.get(), m_proof);
}

void WebKitWebViewFactory::warmUp() {
  if (m_warm) return;
  m_warm = std::make_unique<WebKitWebViewAdapter>(m_session.get(), m_extraTrust.get(), m_proof);
  m_warm->startWebProcess();
  // Looking up the store's name starts the network process too, so neither is launched on the
  // first page's path; no request reaches the store before the gate's.
  if (!m_storeHost.empty()) webkit_network_session_prefetch_dns(m_session.get(), m_storeHost.c_str());
}

void WebKitWebViewAdapter::startWebProcess() {
  // A message to the page starts its process: no navigation (no policy decision, no load
  // event, no history entry, no request), and unlike a script no script engine in this
  // process. Nothing in the web process answers it.
  webkit_web_view_send_message_to_page(m_view.get(),
                                       webkit_user_message_new("corvamall.warm-up", nullptr),
                                       nullptr, nullptr, nullptr);
}

WebKitWebViewAdapter::WebKitWebViewAdapter(WebKitNetworkSession* session,
                                           const ExtraTrust* extraTrust, std::string proof)
    : m_session(session), m_extraTrust(extraTrust), m_proof(std::move(proof)) {
  m_view = GRef<WebKitWebView>(
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr)));
  WebKitSettings* settings = webkit_web_view_get_settings(m_view.get());
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Scripts open no windows by themselves (the engine's default): a frame could otherwise
  // replace the store's page without the user asking. A click's window still loads in place.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(m_view.get(), "decide-policy", G_CALLBACK(&onDecidePolicy), this);
  g_signal_connect(m_view.get(), "load-changed", G_CALLBACK(&onLoadChanged), this);
  g_signal_connect(m_view.get(), "load-failed", G_CALLBACK(&onLoadFailed), this);
  g_signal_connect(m_view.get(), "load-failed-with-tls-errors", G_CALLBACK(&onTlsErrors), this);
  g_signal_connect(m_view.get(), "create", G_CALLBACK(&onCreate), this);
  g_signal_connect(m_view.get(), "script-dialog", G_CALLBACK(&onScriptDialog), this);
}

void WebKitWebViewAdapter::setScrollObserver(std::function<void(const ScrollSample&)> observer) {
  m_scrollEvents.reset();
  if (observer)
    m_scrollEvents = std::make_unique<WebKitScrollEvents>(m_view.get(), std::move(observer));
}

WebKitWebViewAdapter::~WebKitWebViewAdapter() {
  m_scrollEvents.reset();
  *m_alive = false;
  g_signal_handlers_disconnect_by_data(m_view.get(), this);
}

void WebKitWebViewAdapter::loadRequest(const WebRequest& request) {
  m_lastRequest = request;
  m_appLoad = sameAddressForm(request.url);
  GRef<WebKitURIRequest> uriRequest =
      GRef<WebKitURIRequest>::adopt(webkit_uri_request_new(request.url.c_str()));
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(uriRequest.get())) {
    for (const auto& [name, value] : request.headers) {
      soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
  }
  webkit_web_view_load_request(m_view.get(), uriRequest.get());
}

void WebKitWebViewAdapter::evaluateJavaScript(const std::string& script,
                                              std::function<void(ScriptResult)> completion) {
  using P = Pending<std::function<void(ScriptResult)>>;
  auto* pending = new P{m_alive, std::move(completion)};
  webkit_web_view_evaluate_javascript(
      m_view.get(), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<P> p(static_cast<P*>(data));
        GErrorPtr error;
        GRef<JSCValue> value = GRef<JSCValue>::adopt(webkit_web_view_evaluate_javascript_finish(
            WEBKIT_WEB_VIEW(source), result, GErrorOut(error)));
        if (!p->completion) return;
        ScriptResult out;
        if (error) {
          out.error = error->message;
        } else if (value && !jsc_value_is_undefined(value.get())) {
          GCharPtr json(jsc_value_to_json(value.get(), 0));
          if (json) out.value = json.get();
        }
        p->completion(out);
      },
      pending);
}

void WebKitWebViewAdapter::stopLoading() { webkit_web_view_stop_loading(m_view.get()); }

bool WebKitWebViewAdapter::canGoBack() const { return webkit_web_view_can_go_back(m_view.get()); }

bool WebKitWebViewAdapter::canGoForward() const {
  return webkit_web_view_can_go_forward(m_view.get());
}

void WebKitWebViewAdapter::goBack() { moveInHistory(-1); }

void WebKitWebViewAdapter::goForward() { moveInHistory(1); }

void WebKitWebViewAdapter::moveInHistory(int step) {
  WebKitBackForwardList* list = webkit_web_view_get_back_forward_list(m_view.get());
  WebKitBackForwardListItem* item =
      list ? webkit_back_forward_list_get_nth_item(list, step) : nullptr;
  if (!item) return;
  // The person's own move, as the app's loads are.
  m_appLoad = sameAddressForm(webkit_back_forward_list_item_get_uri(item));
  webkit_web_view_go_to_back_forward_list_item(m_view.get(), item);
}

void WebKitWebViewAdapter::setZoomLevel(double level) {
  webkit_web_view_set_zoom_level(m_view.get(), level);
}

std::string WebKitWebViewAdapter::URL() const {
  const char* uri = webkit_web_view_get_uri(m_view.get());
  return uri ? uri : "";
}

void WebKitWebViewAdapter::setCookie(const WebCookie& cookie, std::function<void()> completion) {
  GPtr<SoupCookie, soup_cookie_free> soupCookie(soup_cookie_new(
      cookie.name.c_str(), cookie.value.c_str(), cookie.domain.c_str(), cookie.path.c_str(), -1));
  if (cookie.expires) {
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(cookie.expires->time_since_epoch())
            .count();
    GDateTimePtr when(g_date_time_new_from_unix_utc(seconds));
    soup_cookie_set_expires(soupCookie.get(), when.get());
  }
  soup_cookie_set_secure(soupCookie.get(), cookie.secure);
  soup_cookie_set_http_only(soupCookie.get(), cookie.httpOnly);
  using P = Pending<std::function<void()>>;
  WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(m_session);
  webkit_cookie_manager_add_cookie(
      manager, soupCookie.get(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<P> p(static_cast<P*>(data));
        GErrorPtr error;
        if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result,
                                                     GErrorOut(error))) {
          diag(">>>>>> WebKitWebViewAdapter::setCookie - %s", error ? error->message : "failed");
        }
        // The chain goes on either way.
        if (p->alive.lock() && p->completion) p->completion();
      },
      new P{m_alive, std::move(completion)});
}

void WebKitWebViewAdapter::getCookies(const std::string& url,
                                      std::function<void(std::vector<WebCookie>)> completion) {
  using P = Pending<std::function<void(std::vector<WebCookie>)>>;
  WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(m_session);
  webkit_cookie_manager_get_cookies(
      manager, url.c_str(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<P> p(static_cast<P*>(data));
        GErrorPtr error;
        GList* list = webkit_cookie_manager_get_cookies_finish(WEBKIT_COOKIE_MANAGER(source),
                                                               result, GErrorOut(error));
        std::vector<WebCookie> cookies;
        for (GList* l = list; l; l = l->next) {
          auto* c = static_cast<SoupCookie*>(l->data);
          WebCookie out;
          out.name = soup_cookie_get_name(c);
          out.value = soup_cookie_get_value(c);
          out.domain = soup_cookie_get_domain(c);
          out.path = soup_cookie_get_path(c);
          out.secure = soup_cookie_get_secure(c);
          out.httpOnly = soup_cookie_get_http_only(c);
          if (GDateTime* expires = soup_cookie_get_expires(c)) {
            out.expires = std::chrono::system_clock::time_point(
                std::chrono::seconds(g_date_time_to_unix(expires)));
          }
          cookies.push_back(std::move(out));
        }
        g_list_free_full(list, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        if (p->alive.lock() && p->completion) p->completion(std::move(cookies));
      },
      new P{m_alive, std::move(completion)});
}

NavigationAction WebKitWebViewAdapter::describe(WebKitNavigationAction* action) const {
  NavigationAction out;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  out.url = request ? webkit_uri_request_get_uri(request) : "";
  out.userGesture = webkit_navigation_action_is_user_gesture(action);
  out.committedURL = m_committedURL;
  out.committedDocument = m_document;
  // A named target frame is never the main frame's own navigation. An unnamed one may be a
  // subframe's too: the engine does not tell them apart.
  const char* frame = webkit_navigation_action_get_frame_name(action);
  out.mainFrame = !frame || !*frame;
  return out;
}

bool WebKitWebViewAdapter::continuesQualifyingChain(WebKitNavigationAction* action,
                                                    const std::string& url) {
  if (webkit_navigation_action_is_redirect(action)) return m_chainQualifies;
  // A new navigation: the app's own load, when it is the one the app asked for.
  bool mine = !m_appLoad.empty() && sameAddressForm(url) == m_appLoad;
  if (mine) m_appLoad.clear();
  return mine;
}

gboolean WebKitWebViewAdapter::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                              WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebKitWebViewAdapter*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* navigationAction =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  NavigationAction action = self->describe(navigationAction);
  action.appStarted = self->continuesQualifyingChain(navigationAction, action.url);
  NavigationPolicy policy = NavigationPolicy::Allow;
  if (self->m_delegate) policy = self->m_delegate->decidePolicyForNavigationAction(action);
  // The engine does not say which frame a navigation is for: any new one ends the chain, so a
  // redirect counts only while the navigation it continues is the latest.
  self->m_chainQualifies =
      policy == NavigationPolicy::Allow && (action.userGesture || action.appStarted);
  if (policy == NavigationPolicy::Allow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void WebKitWebViewAdapter::onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<WebKitWebViewAdapter*>(data);
  WebViewDelegate* d = self->m_delegate;
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      self->m_committed = false;
      self->m_failed = false;
      self->m_certificateRefused = false;
      if (d) d->didStartProvisionalNavigation();
      break;
    case WEBKIT_LOAD_COMMITTED:
      self->m_committed = true;
      self->m_committedURL = self->URL();
      ++self->m_document;
      self->m_chainQualifies = false;
      self->m_appLoad.clear();
      if (d) d->didCommitNavigation();
      break;
    case WEBKIT_LOAD_FINISHED:
      if (!self->m_failed && d) d->didFinishNavigation();
      break;
    default:
      break;
  }
}

gboolean WebKitWebViewAdapter::onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri,
                                            GError* error, gpointer data) {
  auto* self = static_cast<WebKitWebViewAdapter*>(data);
  self->m_failed = true;
  self->m_chainQualifies = false;
  // A navigation the policy cancelled, or one replaced by another, is no failure.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return TRUE;
  }
  std::string message = std::string(uri ? uri : "") + ": " + (error ? error->message : "");
  if (self->m_delegate) {
    if (self->m_committed) {
      self->m_delegate->didFailNavigation(message);
    } else {
      self->m_delegate->didFailProvisionalNavigation(
          message, classifyLoadFailure(error, self->m_certificateRefused));
    }
  }
  return TRUE;  // no engine error page: the view keeps what it showed
}

LoadFailure classifyLoadFailure(const GError* error, bool certificateRefused) {
  if (certificateRefused) return LoadFailure::Certificate;
  return isTransportFailure(error) ? LoadFailure::Transport : LoadFailure::Other;
}

bool allowWhenExtraTrusted(WebKitNetworkSession* session, const ExtraTrust* trust, const char* uri,
                           GTlsCertificate* certificate) {
  auto parsed = Url::parse(uri ? uri : "");
  if (!trust || !parsed || parsed->host.empty()) return false;
  if (!trust->accepts(certificate, parsed->host, parsed->port.value_or(443))) {
    diag(">>>>>> WebKitWebViewAdapter - certificate of %s refused", parsed->host.c_str());
    return false;
  }
  webkit_network_session_allow_tls_certificate_for_host(session, certificate, parsed->host.c_str());
  return true;
}

gboolean WebKitWebViewAdapter::onTlsErrors(WebKitWebView*, char* uri, GTlsCertificate* certificate,
                                           GTlsCertificateFlags, gpointer data) {
  auto* self = static_cast<WebKitWebViewAdapter*>(data);
  self->m_failed = true;  // the engine still reports the load as finished
  if (!allowWhenExtraTrusted(self->m_session, self->m_extraTrust, uri, certificate)) {
    self->m_certificateRefused = true;  // the engine reports the failure next
    return FALSE;
  }
  // Retry the same request (with its headers) now that the host is trusted.
  if (self->m_lastRequest && self->m_lastRequest->url == uri) {
    self->loadRequest(*self->m_lastRequest);
  } else {
    webkit_web_view_load_uri(self->m_view.get(), uri);
  }
  return TRUE;
}

GtkWidget* WebKitWebViewAdapter::onCreate(WebKitWebView*, WebKitNavigationAction* action,
                                          gpointer data) {
  auto* self = static_cast<WebKitWebViewAdapter*>(data);
  if (self->m_delegate) self->m_delegate->createWebViewWithConfiguration(self->describe(action));
  return nullptr;  // never a second view
}

gboolean WebKitWebViewAdapter::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog,
                                              gpointer data) {
  auto* self = static_cast<WebKitWebViewAdapter*>(data);
  DialogOrigin origin{self->m_committedURL, false};
  std::string message = webkit_script_dialog_get_message(dialog);
  const std::string& proof = self->m_proof;
  if (!proof.empty() && message.compare(0, proof.size(), proof) == 0) {
    message.erase(0, proof.size());
    origin.fromStorePage = true;
  }
  // The dialog stays open (and the page waits) until the completion answers it. An answer
  // given inside this handler is taken by WebKit when the handler returns; a later one closes
  // the dialog itself.
  struct Held {
    WebKitScriptDialog* dialog;
    bool inHandler = true;
    bool answered = false;
  };
  auto held = std::make_shared<Held>(Held{webkit_script_dialog_ref(dialog)});
  auto answer = [held](const std::function<void(WebKitScriptDialog*)>& apply) {
    if (held->answered) return;
    held->answered = true;
    apply(held->dialog);
    if (!held->inHandler) {
      webkit_script_dialog_close(held->dialog);
      webkit_script_dialog_unref(held->dialog);
    }
  };
  WebViewDelegate* d = self->m_delegate;
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: {
      auto done = [answer] { answer([](WebKitScriptDialog*) {}); };
      if (d)
        d->runJavaScriptAlertPanelWithMessage(message, origin, done);
      else
        done();
      break;
    }
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: {
      auto done = [answer](bool ok) {
        answer(
            [ok](WebKitScriptDialog* dlg) { webkit_script_dialog_confirm_set_confirmed(dlg, ok); });
      };
      if (d)
        d->runJavaScriptConfirmPanelWithMessage(message, origin, done);
      else
        done(false);
      break;
    }
    case WEBKIT_SCRIPT_DIALOG_PROMPT: {
      auto done = [answer](std::optional<std::string> text) {
        answer([text](WebKitScriptDialog* dlg) {
          if (text) webkit_script_dialog_prompt_set_text(dlg, text->c_str());
        });
      };
      std::string defaultText = webkit_script_dialog_prompt_get_default_text(dialog);
      if (d)
        d->runJavaScriptTextInputPanelWithPrompt(message, defaultText, origin, done);
      else
        done(std::nullopt);
      break;
    }
    default:
      // Leaving a page is always allowed.
      answer(
          [](WebKitScriptDialog* dlg) { webkit_script_dialog_confirm_set_confirmed(dlg, TRUE); });
      break;
  }
  held->inHandler = false;
  if (held->answered) webkit_script_dialog_unref(held->dialog);
  return TRUE;
}

}  // namespace corva
