/*
 * Simulates an OpenID Connect sign-in provider for the authorization-code flow with S256 PKCE:
 * discovery and JWKS documents, an authorize page with its form answer, a token endpoint and a
 * userinfo endpoint. One Provider, shared by every route, holds the RSA key that signs RS256 ID
 * tokens, the codes issued but not yet exchanged, and the issued access tokens. A code passes from
 * issueCode to takeCode once, and the token endpoint turns it into an access token that userinfo
 * reads. The scenario member "signIn" is read per request and switches identities, errors and
 * faulty token answers.
 */
#include "signInProvider.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "siteAssets.h"

namespace storesim {
namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

// Delay of the "slow" token mode in ms when tokenDelayMs is not set; sleepFor caps any delay at
// 120000.
constexpr long kDefaultSlowMs = 15000;
// Cap for codes_ and for accessTokens_. Reaching it clears the whole map, dropping every
// outstanding entry.
constexpr size_t kMaxOpenCodes = 1000;

// Unpadded base64url: each 3 bytes make 4 characters, a final single byte makes 2 and a final 2
// bytes make 3. A 32-byte digest thus gives 43 characters.
std::string base64Url(const unsigned char* data, size_t size) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  size_t i = 0;
  for (; i + 2 < size; i += 3) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += alphabet[(v >> s) & 63];
  }
  if (size - i == 1) {
    unsigned v = data[i] << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
  } else if (size - i == 2) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    for (int s = 18; s >= 6; s -= 6) out += alphabet[(v >> s) & 63];
  }
  return out;
}

std::string base64Url(const std::string& text) {
  return base64Url(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// 24 random bytes give 32 characters; 8 give 11.
std::string randomText(size_t bytes) {
  std::string raw(bytes, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(bytes));
  return base64Url(raw);
}

// The S256 PKCE transform: base64url of the verifier's SHA-256, compared with the stored
// code_challenge.
std::string s256(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64Url(digest, sizeof digest);
}

// Built from the Host header, so the issuer matches whatever host the client used.
std::string baseOf(const Request& request) { return "https://" + request.get_header_value("Host"); }

// Gives the string member, or fallback when it is missing or not a string.
std::string text(const json& object, const char* name, const std::string& fallback) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Appends `query` to `uri` with "?" or "&".
std::string withQuery(const std::string& uri, const std::string& query) {
  return uri + (uri.find('?') == std::string::npos ? "?" : "&") + query;
}

// Percent-encodes a value for the redirect query, so a state containing "&" or "=" cannot add
// parameters.
std::string formValue(const std::string& value) {
  return httplib::detail::encode_query_param(value);
}

// What an authorization code stands for until exchanged: the request's client, redirect, nonce,
// PKCE challenge and scope, plus the identity to report.
struct Grant {
  std::string clientId, redirectUri, nonce, challenge, scope;
  std::string user, email, givenName, familyName;
};

// What an access token lets userinfo return.
struct Issued {
  std::string user, email, givenName, familyName, scope;
};

class Provider {
 public:
  // A 2048-bit RSA key is made per Provider. Tokens signed by an earlier process therefore do not
  // verify against this jwks.
  explicit Provider(SimServer& server) : server_(server) {
    key_.reset(EVP_RSA_gen(2048));
    keyId_ = randomText(8);
  }

  // The scenario's "signIn" object, read fresh for each request. Anything else counts as no
  // settings.
  json settings() const {
    json s = server_.scenario().get("signIn");
    return s.is_object() ? s : json::object();
  }

  // Every endpoint sits under the issuer, which is the request host plus kSignInIssuerPath.
  void discovery(const Request& req, Response& res) {
    const std::string issuer = baseOf(req) + kSignInIssuerPath;
    answerJson(res, 200,
               {{"issuer", issuer},
                {"authorization_endpoint", issuer + "/authorize"},
                {"token_endpoint", issuer + "/token"},
                {"userinfo_endpoint", issuer + "/userinfo"},
                {"jwks_uri", issuer + "/jwks"},
                {"response_types_supported", {"code"}},
                {"subject_types_supported", {"pairwise"}},
                {"id_token_signing_alg_values_supported", {"RS256"}},
                {"scopes_supported", {"openid", "profile", "email"}},
                {"token_endpoint_auth_methods_supported", {"none"}},
                {"code_challenge_methods_supported", {"S256"}}});
  }

  // Publishes the public key's modulus and exponent as big-endian base64url, with the kid that
  // sign puts in every token header.
  void jwks(Response& res) {
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    EVP_PKEY_get_bn_param(key_.get(), "n", &n);
    EVP_PKEY_get_bn_param(key_.get(), "e", &e);
    auto encode = [](BIGNUM* bn) {
      std::string bytes(BN_num_bytes(bn), '\0');
      BN_bn2bin(bn, reinterpret_cast<unsigned char*>(bytes.data()));
      return base64Url(bytes);
    };
    json key = {{"kty", "RSA"},  {"use", "sig"},   {"alg", "RS256"},
                {"kid", keyId_}, {"n", encode(n)}, {"e", encode(e)}};
    BN_free(n);
    BN_free(e);
    answerJson(res, 200, {{"keys", {key}}});
  }

  // The request's own faults (bad client, bad redirect, no PKCE) are shown, never redirected.
  std::optional<std::string> checkAuthorization(const Request& req) {
    if (req.get_param_value("response_type") != "code") return "response_type은 code여야 합니다.";
    if (req.get_param_value("client_id").empty()) return "client_id가 없습니다.";
    if (req.get_param_value("redirect_uri").empty()) return "redirect_uri가 없습니다.";
    if (req.get_param_value("code_challenge_method") != "S256" ||
        req.get_param_value("code_challenge").empty()) {
      return "PKCE(S256)가 필요합니다.";
    }
    if (req.get_param_value("state").empty()) return "state가 없습니다.";
    return std::nullopt;
  }

  // GET /authorize. After validation it either approves at once (autoApprove) or shows a form that
  // posts back to the same URL.
  void authorizePage(const Request& req, Response& res) {
    if (auto error = checkAuthorization(req)) return errorPage(req, res, *error);
    json s = settings();
    // Even with autoApprove, authorizeError turns the answer into an error redirect carrying
    // state.
    if (s.value("autoApprove", false)) {
      if (auto error = text(s, "authorizeError", ""); !error.empty()) {
        return redirect(
            res, req.get_param_value("redirect_uri"),
            "error=" + formValue(error) + "&state=" + formValue(req.get_param_value("state")));
      }
      Grant grant = grantFrom(req, s);
      return redirect(res, grant.redirectUri,
                      "code=" + formValue(issueCode(grant)) +
                          "&state=" + formValue(req.get_param_value("state")));
    }
    std::string hidden;
    // Carried as hidden fields so the form post repeats the request's parameters and passes
    // checkAuthorization again.
    for (const char* name : {"client_id", "redirect_uri", "scope", "state", "nonce",
                             "code_challenge", "code_challenge_method", "response_type"}) {
      hidden += "<input type=\"hidden\" name=\"" + std::string(name) + "\" value=\"" +
                htmlEscape(req.get_param_value(name)) + "\">";
    }
    auto field = [](const char* id, const char* label, const std::string& value, const char* type) {
      return "<label>" + std::string(label) + "<input type=\"" + type + "\" name=\"" + id +
             "\" id=\"" + id + "\" value=\"" + htmlEscape(value) + "\"></label>";
    };
    std::string body =
        "<section class=\"card\"><h2>코르바 계정으로 로그인</h2>"
        "<p class=\"muted\" id=\"signin-client\">" +
        htmlEscape(req.get_param_value("client_id")) +
        " 앱이 이름과 이메일을 요청합니다.</p><form method=\"post\" id=\"signin-form\">" + hidden +
        field("family_name", "성", text(s, "familyName", "김"), "text") +
        field("given_name", "이름", text(s, "givenName", "민수"), "text") +
        field("email", "이메일", text(s, "email", "kim@example.com"), "email") +
        "<button class=\"btn\" type=\"submit\" name=\"action\" value=\"signin\" "
        "id=\"signin-submit\">로그인</button>"
        "<button class=\"btn secondary\" type=\"submit\" name=\"action\" value=\"cancel\" "
        "id=\"signin-cancel\">취소</button></form></section>";
    res.set_content(pageHtml("코르바 계정", body), "text/html; charset=utf-8");
    res.set_header("Cache-Control", "no-store");
  }

  // POST /authorize. Cancel gives access_denied, authorizeError gives its error, and otherwise a
  // code is bound to the form's names and email; the user id still comes from settings.
  void authorizeAnswer(const Request& req, Response& res) {
    if (auto error = checkAuthorization(req)) return errorPage(req, res, *error);
    const std::string redirectUri = req.get_param_value("redirect_uri");
    const std::string state = "state=" + formValue(req.get_param_value("state"));
    if (req.get_param_value("action") == "cancel") {
      return redirect(res, redirectUri, "error=access_denied&" + state);
    }
    json s = settings();
    if (auto error = text(s, "authorizeError", ""); !error.empty()) {
      return redirect(res, redirectUri, "error=" + formValue(error) + "&" + state);
    }
    Grant grant = grantFrom(req, s);
    grant.email = req.get_param_value("email");
    grant.givenName = req.get_param_value("given_name");
    grant.familyName = req.get_param_value("family_name");
    redirect(res, redirectUri, "code=" + formValue(issueCode(grant)) + "&" + state);
  }

  // Token exchange. The scenario's token mode picks a faulty answer first: slow delays and then
  // continues normally, drop ends the connection, broken sends HTML instead of JSON, and error
  // always answers 400.
  void token(const Request& req, Response& res) {
    json s = settings();
    const std::string mode = text(s, "token", "ok");
    if (mode == "slow") {
      sleepFor(s.value("tokenDelayMs", kDefaultSlowMs));
    } else if (mode == "drop") {
      dropConnection(req);
      return;
    } else if (mode == "broken") {
      res.set_content("<html>502 Bad Gateway</html>", "text/html");
      return;
    } else if (mode == "error") {
      return answerJson(res, 400, {{"error", "invalid_grant"}});
    }
    if (req.get_param_value("grant_type") != "authorization_code") {
      return answerJson(res, 400, {{"error", "unsupported_grant_type"}});
    }
    // Taking removes the code even when a check below fails, so a code cannot be retried.
    std::optional<Grant> grant = takeCode(req.get_param_value("code"));
    if (!grant) return answerJson(res, 400, {{"error", "invalid_grant"}});
    if (grant->clientId != req.get_param_value("client_id") ||
        grant->redirectUri != req.get_param_value("redirect_uri")) {
      return answerJson(res, 400, {{"error", "invalid_grant"}});
    }
    if (s256(req.get_param_value("code_verifier")) != grant->challenge) {
      return answerJson(res, 400,
                        {{"error", "invalid_grant"}, {"error_description", "PKCE 검증 실패"}});
    }
    // emailIn "both" (the default) puts email in both the ID token and userinfo, "none" in
    // neither, and any other value only in the ID token.
    const std::string emailIn = text(s, "emailIn", "both");
    const bool wantsEmail = grant->scope.find("email") != std::string::npos;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // The token is valid for 600 seconds. wrongNonce prefixes "not-" to the nonce and changes
    // nothing else.
    json claims = {{"iss", baseOf(req) + kSignInIssuerPath},
                   {"sub", grant->user},
                   {"aud", grant->clientId},
                   {"iat", now},
                   {"exp", now + 600},
                   {"nonce", mode == "wrongNonce" ? "not-" + grant->nonce : grant->nonce}};
    if (wantsEmail && emailIn != "none") claims["email"] = grant->email;
    // emailClaim replaces the claim with any JSON value, even without the email scope.
    if (s.contains("emailClaim")) claims["email"] = s["emailClaim"];
    std::string idToken = sign(claims);
    // twoSegments cuts off the signature, leaving header.payload.
    if (mode == "twoSegments") idToken = idToken.substr(0, idToken.rfind('.'));
    std::string accessToken = randomText(24);
    {
      std::lock_guard lock(mutex_);
      // Reaching the cap forgets every issued access token, so their userinfo calls then get 401.
      if (accessTokens_.size() >= kMaxOpenCodes) accessTokens_.clear();
      accessTokens_[accessToken] = {grant->user, grant->email, grant->givenName, grant->familyName,
                                    grant->scope};
    }
    json answer = {{"access_token", accessToken}, {"token_type", "Bearer"}, {"expires_in", 600}};
    // noIdToken still issues a working access token.
    if (mode != "noIdToken") answer["id_token"] = idToken;
    res.set_header("Cache-Control", "no-store");
    answerJson(res, 200, answer);
  }

  // Accepts only the exact "Bearer " prefix, and only tokens that the token endpoint issued.
  void userinfo(const Request& req, Response& res) {
    const std::string auth = req.get_header_value("Authorization");
    std::optional<Issued> issued;
    if (auth.rfind("Bearer ", 0) == 0) {
      std::lock_guard lock(mutex_);
      auto it = accessTokens_.find(auth.substr(7));
      if (it != accessTokens_.end()) issued = it->second;
    }
    if (!issued) {
      res.set_header("WWW-Authenticate", "Bearer error=\"invalid_token\"");
      return answerJson(res, 401, {{"error", "invalid_token"}});
    }
    json s = settings();
    json info = {{"sub", issued->user}};
    if (issued->scope.find("email") != std::string::npos && text(s, "emailIn", "both") == "both") {
      info["email"] = issued->email;
    }
    const std::string name = text(s, "name", "full");
    // The profile scope is required. name "full" gives both names, "given" only given_name, and
    // "none" neither.
    if (issued->scope.find("profile") != std::string::npos && name != "none") {
      info["given_name"] = issued->givenName;
      if (name != "given") info["family_name"] = issued->familyName;
    }
    answerJson(res, 200, info);
  }

 private:
  // Request fields bind the code to this client, redirect and PKCE challenge. The identity comes
  // from settings, with fixed defaults.
  Grant grantFrom(const Request& req, const json& s) {
    Grant g;
    g.clientId = req.get_param_value("client_id");
    g.redirectUri = req.get_param_value("redirect_uri");
    g.nonce = req.get_param_value("nonce");
    g.challenge = req.get_param_value("code_challenge");
    g.scope = req.get_param_value("scope");
    g.user = text(s, "user", "001234.corva.5678");
    g.email = text(s, "email", "kim@example.com");
    g.givenName = text(s, "givenName", "민수");
    g.familyName = text(s, "familyName", "김");
    return g;
  }

  std::string issueCode(const Grant& grant) {
    std::string code = randomText(24);
    std::lock_guard lock(mutex_);
    // At the cap every open code is dropped, so a code issued before the clear fails exchange.
    if (codes_.size() >= kMaxOpenCodes) codes_.clear();
    codes_[code] = grant;
    return code;
  }

  // A code is good for one exchange.
  std::optional<Grant> takeCode(const std::string& code) {
    std::lock_guard lock(mutex_);
    auto it = codes_.find(code);
    if (it == codes_.end()) return std::nullopt;
    Grant grant = it->second;
    codes_.erase(it);
    return grant;
  }

  // Builds header.payload in base64url and appends the RS256 signature. If signing cannot start,
  // the third segment is empty.
  std::string sign(const json& claims) {
    json header = {{"alg", "RS256"}, {"typ", "JWT"}, {"kid", keyId_}};
    std::string input = base64Url(header.dump()) + "." + base64Url(claims.dump());
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    size_t size = 0;
    std::string signature;
    // The first call asks for the signature size and the second writes it. The resize afterwards
    // trims to the length actually written.
    if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) == 1 &&
        EVP_DigestSign(ctx.get(), nullptr, &size,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1) {
      signature.resize(size);
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(input.data()), input.size());
      signature.resize(size);
    }
    return input + "." + base64Url(signature);
  }

  // Delays are held between 0 and 2 minutes.
  static void sleepFor(long ms) {
    ms = std::clamp(ms, 0L, 120000L);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

  // Codes and errors go back to redirect_uri by 302, with state attached by the callers.
  static void redirect(Response& res, const std::string& uri, const std::string& query) {
    res.status = 302;
    res.set_header("Location", withQuery(uri, query));
    res.set_header("Cache-Control", "no-store");
  }

  static std::string pageHtml(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html><html lang=\"ko\"><head><meta charset=\"utf-8\">"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" +
           htmlEscape(title) +
           "</title><style>body{font-family:sans-serif;margin:0;padding:16px;background:#f4f4f6}"
           ".card{background:#fff;border-radius:12px;padding:16px}label{display:block;margin:8px "
           "0}input{display:block;width:100%;box-sizing:border-box;padding:8px}"
           ".btn{display:block;width:100%;margin-top:10px;padding:12px;border:0;border-radius:8px;"
           "background:#111;color:#fff}.secondary{background:#ddd;color:#111}"
           ".muted{color:#666}.error{color:#c00}</style></head><body data-page=\"signin\">" +
           body + "</body></html>";
  }

  // Shown with status 400 for requests that fail checkAuthorization.
  static void errorPage(const Request&, Response& res, const std::string& message) {
    res.status = 400;
    res.set_content(pageHtml("로그인 오류",
                             "<section class=\"card\"><h2>로그인할 수 없습니다</h2>"
                             "<p class=\"error\" id=\"signin-error\">" +
                                 htmlEscape(message) + "</p></section>"),
                    "text/html; charset=utf-8");
  }

  SimServer& server_;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, EVP_PKEY_free};
  std::string keyId_;
  std::mutex mutex_;
  std::map<std::string, Grant> codes_;
  std::map<std::string, Issued> accessTokens_;
};

}  // namespace

// Registers the provider's six routes on the store site under kSignInIssuerPath.
void addSignInProviderRoutes(SimServer& server) {
  // Lives as long as the process: the routes hold it.
  auto provider = std::make_shared<Provider>(server);
  const std::string base = kSignInIssuerPath;
  server.addRoute(kStoreSite, "GET", base + "/\\.well-known/openid-configuration",
                  [provider](const Request& req, const std::smatch&, Response& res) {
                    provider->discovery(req, res);
                  });
  server.addRoute(
      kStoreSite, "GET", base + "/jwks",
      [provider](const Request&, const std::smatch&, Response& res) { provider->jwks(res); });
  server.addRoute(kStoreSite, "GET", base + "/authorize",
                  [provider](const Request& req, const std::smatch&, Response& res) {
                    provider->authorizePage(req, res);
                  });
  server.addRoute(kStoreSite, "POST", base + "/authorize",
                  [provider](const Request& req, const std::smatch&, Response& res) {
                    provider->authorizeAnswer(req, res);
                  });
  server.addRoute(kStoreSite, "POST", base + "/token",
                  [provider](const Request& req, const std::smatch&, Response& res) {
                    provider->token(req, res);
                  });
  server.addRoute(kStoreSite, "GET", base + "/userinfo",
                  [provider](const Request& req, const std::smatch&, Response& res) {
                    provider->userinfo(req, res);
                  });
}

// HTML card for the store page. Its button navigates to a custom app URL scheme, and it includes
// an empty result area.
std::string signInCard() {
  return R"(<section class="card" id="apple-login"><h2>간편 로그인</h2>)"
         R"(<ul class="links"><li><button type="button" id="btn-apple-login">)"
         R"(플랫폼 계정으로 로그인</button></li></ul>)"
         R"(<p class="muted">앱이 전한 결과 (appConnection.appleIDLogin)</p>)"
         R"(<div class="result" id="apple-login-result">(아직 없음)</div>)"
         R"(<script>document.getElementById('btn-apple-login').addEventListener('click', )"
         R"(function () { location.href = 'corvamall://loginAppleID'; });</script></section>)";
}

}  // namespace storesim
