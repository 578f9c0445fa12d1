// The simulator's sign-in provider over real TLS: discovery, the authorization page, the
// code exchange with PKCE and the user info. The app's side is in the end-to-end tests.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>
#include <string>

#include "simProcess.h"

namespace corva::test {
namespace {

using nlohmann::json;

// The redirect address must be the same in the authorization request and the code exchange.
const std::string kRedirect = "com.corvatrade.corvamall:/signin";
// The PKCE verifier. authorization() derives the S256 challenge from it, and exchange() sends it
// by default.
const std::string kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";

std::string base64Url(const unsigned char* data, size_t size) {
  // EVP_EncodeBlock writes padded base64 plus a closing NUL, so the buffer holds 4 × ceil(n/3) + 1
  // bytes. It returns the length without the NUL, which resize keeps.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  out.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, size));
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::string fromBase64Url(std::string text) {
  for (char& c : text) c = c == '-' ? '+' : c == '_' ? '/' : c;
  while (text.size() % 4) text += '=';
  std::string out(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // A negative result (bad input) gives an empty string.
  out.resize(n < 0 ? 0 : n);
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

std::string challenge(const std::string& verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  // The S256 challenge is the base64url of the SHA-256 of the verifier, 43 characters.
  return base64Url(digest, sizeof digest);
}

// The query member `name` of a Location header ("" when absent).
std::string member(const std::string& location, const std::string& name) {
  size_t at = std::string::npos;
  for (const char* lead : {"?", "&"}) {
    // "?name=" is tried first, then "&name=", so a name that only appears inside another member's
    // value is not taken.
    if (at == std::string::npos) at = location.find(lead + name + "=");
  }
  if (at == std::string::npos) return "";
  // The start skips the lead character, the name and '=' (hence + 2). For "…?code=ab&state=st-1"
  // and "state", the value is "st-1".
  size_t start = at + name.size() + 2;
  size_t end = location.find('&', start);
  // decode_url with true also turns '+' into a space.
  return httplib::detail::decode_url(
      location.substr(start, end == std::string::npos ? std::string::npos : end - start), true);
}

class SignInProvider : public ::testing::Test {
 protected:
  // The client is made only after the start check, so a failed start never gets a client.
  void SetUp() override {
    ASSERT_TRUE(sim.started()) << sim.output();
    client = sim.storeClient();
  }
  httplib::Params authorization(const std::string& verifier = kVerifier) {
    // A full, valid request. The tests drop members from it or add action to it.
    return {{"response_type", "code"},
            {"client_id", "com.corvatrade.corvamall"},
            {"redirect_uri", kRedirect},
            {"scope", "openid profile email"},
            {"state", "st-1"},
            {"nonce", "n-1"},
            {"code_challenge", challenge(verifier)},
            {"code_challenge_method", "S256"}};
  }
  // Signs in through the page's form; the redirect's Location.
  std::string signIn(httplib::Params form) {
    // Params is a multimap, so emplace adds the action and the user's fields next to the
    // authorization members.
    form.emplace("action", "signin");
    form.emplace("given_name", "영희");
    form.emplace("family_name", "이");
    form.emplace("email", "lee@example.com");
    auto res = client->Post("/oidc/authorize", form);
    EXPECT_TRUE(res);
    if (!res) return "";
    // A sign-in or cancel answers a redirect. Its Location carries the result, or it is "" on no
    // answer.
    EXPECT_EQ(res->status, 302);
    return res->get_header_value("Location");
  }
  httplib::Result exchange(const std::string& code, const std::string& verifier = kVerifier) {
    // redirect_uri and client_id repeat the authorization's values, and the verifier must match
    // its challenge.
    return client->Post("/oidc/token", httplib::Params{{"grant_type", "authorization_code"},
                                                       {"code", code},
                                                       {"redirect_uri", kRedirect},
                                                       {"client_id", "com.corvatrade.corvamall"},
                                                       {"code_verifier", verifier}});
  }
  // sim is declared before client, so client is destroyed first, while the simulator still runs.
  SimProcess sim;
  std::unique_ptr<httplib::SSLClient> client;
};

TEST_F(SignInProvider, DiscoveryNamesTheEndpointsBelowTheIssuer) {
  auto res = client->Get("/oidc/.well-known/openid-configuration");
  ASSERT_TRUE(res);
  json doc = json::parse(res->body);
  EXPECT_EQ(doc["issuer"], sim.storeUrl() + "/oidc");
  EXPECT_EQ(doc["authorization_endpoint"], sim.storeUrl() + "/oidc/authorize");
  EXPECT_EQ(doc["token_endpoint"], sim.storeUrl() + "/oidc/token");
  // Only S256 is advertised, the method authorization() uses.
  EXPECT_EQ(doc["code_challenge_methods_supported"], json::array({"S256"}));
}

TEST_F(SignInProvider, TheAuthorizationPageNeedsPkceAndState) {
  auto page =
      client->Get("/oidc/authorize?" + httplib::detail::params_to_query_str(authorization()));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  for (const char* part :
       {"로그인", "취소", "id=\"given_name\"", "id=\"email\"", "value=\"st-1\""}) {
    EXPECT_NE(page->body.find(part), std::string::npos) << part;
  }
  // Dropping any one of the challenge, the state, or the response type makes the page answer 400.
  for (const char* drop : {"code_challenge", "state", "response_type"}) {
    auto params = authorization();
    params.erase(drop);
    auto res = client->Get("/oidc/authorize?" + httplib::detail::params_to_query_str(params));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << drop;
  }
}

TEST_F(SignInProvider, CodeFlowWithPkceGivesASignedIdTokenOnce) {
  const std::string location = signIn(authorization());
  // The redirect must start with the app's redirect address followed by its query.
  ASSERT_EQ(location.rfind(kRedirect + "?", 0), 0u) << location;
  EXPECT_EQ(member(location, "state"), "st-1");
  const std::string code = member(location, "code");
  ASSERT_FALSE(code.empty());

  auto token = exchange(code);
  ASSERT_TRUE(token);
  ASSERT_EQ(token->status, 200) << token->body;
  json answer = json::parse(token->body);
  const std::string idToken = answer["id_token"];
  // An ID token has exactly three dot-separated parts. Only the middle one, the claims, is decoded
  // here, and the signature is not checked.
  ASSERT_EQ(std::count(idToken.begin(), idToken.end(), '.'), 2);
  size_t first = idToken.find('.');
  json claims =
      json::parse(fromBase64Url(idToken.substr(first + 1, idToken.rfind('.') - first - 1)));
  // The nonce comes from the authorization request, and the email from the sign-in form.
  EXPECT_EQ(claims["nonce"], "n-1");
  EXPECT_EQ(claims["sub"], "001234.corva.5678");
  EXPECT_EQ(claims["aud"], "com.corvatrade.corvamall");
  EXPECT_EQ(claims["email"], "lee@example.com");

  // The access token from the same answer must open the user info.
  httplib::Headers bearer = {
      {"Authorization", "Bearer " + answer["access_token"].get<std::string>()}};
  auto info = client->Get("/oidc/userinfo", bearer);
  ASSERT_TRUE(info);
  EXPECT_EQ(json::parse(info->body), json({{"sub", "001234.corva.5678"},
                                           {"email", "lee@example.com"},
                                           {"given_name", "영희"},
                                           {"family_name", "이"}}));

  // A code is good for one exchange.
  auto again = exchange(code);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 400);
}

TEST_F(SignInProvider, AWrongVerifierOrCancelGetsNoToken) {
  std::string code = member(signIn(authorization()), "code");
  // A verifier that does not hash to the challenge gets invalid_grant.
  auto res = exchange(code, "another-verifier-another-verifier-another-ver");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(json::parse(res->body)["error"], "invalid_grant");

  auto form = authorization();
  // A cancel redirects with access_denied and the state, and with no code.
  form.emplace("action", "cancel");
  auto cancelled = client->Post("/oidc/authorize", form);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->status, 302);
  const std::string location = cancelled->get_header_value("Location");
  EXPECT_EQ(member(location, "error"), "access_denied");
  EXPECT_EQ(member(location, "state"), "st-1");
  EXPECT_TRUE(member(location, "code").empty());
}

}  // namespace
}  // namespace corva::test
