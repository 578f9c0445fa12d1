// The platform sign-in bridge on a fake sign-in service: what the page receives for each kind
// of outcome, and that the values reach it intact.
#include <gtest/gtest.h>

#include "desktop/jwt/cppJwtTokenDecoder.h"
#include "encoding/base64.h"
#include "support/containerFixture.h"
#include "support/fakeSignIn.h"
#include "web/signInBridge.h"

namespace corva {
namespace {

using nlohmann::json;

std::string base64Url(const std::string& text) {
  std::string out = *base64EncodedString(std::string_view(text));
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::string token(const std::string& payload,
                  const std::string& header = R"({"alg":"RS256","typ":"JWT"})") {
  return base64Url(header) + "." + base64Url(payload) + ".c2lnbmF0dXJl";
}

constexpr const char* kStorePage = "https://m.corvadin.co.kr/estore/kr/ko/";
constexpr const char* kWrapperStart =
    "try { if (location.origin !== \"https://m.corvadin.co.kr\") throw 'not the page that "
    "asked'; ";
constexpr const char* kWrapperEnd = " } catch (e) { 'NSERROR_UIWEBVIEW_SCRIPT' + e; }";

class SignInBridgeTest : public test::ContainerFixture {
 protected:
  SignInBridgeTest() {
    services.signIn = &signIn;
    services.tokenDecoder = &decoder;
    openContainer();
    scriptsBefore = web().scripts.size();
  }
  // The command from the main frame's committed document.
  NavigationPolicy command(const std::string& from = kStorePage) {
    web().currentURL = from;
    NavigationAction action{"corvamall://loginAppleID", true, from, true};
    action.committedDocument = web().committedDocument();
    return container->decidePolicyForNavigationAction(action);
  }
  // The scripts run in the page since the container was opened, without the wrapper.
  std::vector<std::string> pageScripts() {
    std::vector<std::string> out;
    for (size_t i = scriptsBefore; i < web().scripts.size(); ++i) {
      std::string s = web().scripts[i];
      EXPECT_EQ(s.rfind(kWrapperStart, 0), 0u) << s;
      EXPECT_TRUE(s.ends_with(kWrapperEnd)) << s;
      s = s.substr(std::strlen(kWrapperStart),
                   s.size() - std::strlen(kWrapperStart) - std::strlen(kWrapperEnd));
      out.push_back(s);
    }
    return out;
  }
  // The one success call's object, read back as the page's engine would read the literal.
  json successObject() {
    auto scripts = pageScripts();
    EXPECT_EQ(scripts.size(), 1u);
    if (scripts.size() != 1) return nullptr;
    const std::string prefix = "appConnection.appleIDLogin(\"200\",";
    const std::string& s = scripts[0];
    EXPECT_EQ(s.rfind(prefix, 0), 0u) << s;
    EXPECT_EQ(s.back(), ')');
    return json::parse(s.substr(prefix.size(), s.size() - prefix.size() - 1), nullptr, false);
  }
  static json object(const std::string& user, const std::string& email, const std::string& first,
                     const std::string& last) {
    return {{"user", user}, {"email", email}, {"name", {{"firstName", first}, {"lastName", last}}}};
  }

  test::FakeSignIn signIn;
  CppJwtTokenDecoder decoder;
  size_t scriptsBefore = 0;
};

TEST_F(SignInBridgeTest, TheCommandAsksForFullNameThenEmailOverTheWebView) {
  EXPECT_EQ(command(), NavigationPolicy::Cancel);
  ASSERT_EQ(signIn.requests.size(), 1u);
  EXPECT_EQ(signIn.requests[0].requestedScopes,
            (std::vector<SignInScope>{SignInScope::FullName, SignInScope::Email}));
  EXPECT_TRUE(pageScripts().empty()) << "nothing reaches the page before the sheet closes";
}

TEST_F(SignInBridgeTest, TheCommandFromAnotherPageStartsNothing) {
  test::LogCapture log;
  EXPECT_EQ(command("https://evil.example/"), NavigationPolicy::Cancel);
  EXPECT_EQ(command("http://m.corvadin.co.kr/estore/kr/ko/"), NavigationPolicy::Cancel);
  EXPECT_TRUE(signIn.requests.empty());
  EXPECT_TRUE(log.contains("command loginAppleID refused"));
  // Control: the same command from the store's page does start one.
  command();
  EXPECT_EQ(signIn.requests.size(), 1u);
}

// The platform account credential, by what it carries.
TEST_F(SignInBridgeTest, AccountCredentialsGiveTheObjectWithItsFourPlaces) {
  struct Case {
    const char* name;
    AccountCredential credential;
    json expected;
  };
  const Case cases[] = {
      {"all four places from the credential",
       {"001.abc", "kim@example.com", PersonNameComponents{"민수", "김"},
        token(R"({"email":"other@example.com"})")},
       object("001.abc", "kim@example.com", "민수", "김")},
      {"no e-mail and no name: the token's e-mail, empty names",
       {"001.abc", std::nullopt, std::nullopt, token(R"({"sub":"001.abc","email":"t@x.kr"})")},
       object("001.abc", "t@x.kr", "", "")},
      {"a given name only",
       {"u", "a@b.c", PersonNameComponents{"민수", std::nullopt}, std::nullopt},
       object("u", "a@b.c", "민수", "")},
      {"a family name only",
       {"u", "a@b.c", PersonNameComponents{std::nullopt, "김"}, std::nullopt},
       object("u", "a@b.c", "", "김")},
      {"no e-mail, no token",
       {"u", std::nullopt, std::nullopt, std::nullopt},
       object("u", "(null)", "", "")},
      {"a token of two segments",
       {"u", std::nullopt, std::nullopt, "eyJhIjoxfQ.eyJiIjoyfQ"},
       object("u", "(null)", "", "")},
      {"a token whose payload is not JSON",
       {"u", std::nullopt, std::nullopt,
        base64Url(R"({"alg":"RS256"})") + "." + base64Url("not json") + ".c2ln"},
       object("u", "(null)", "", "")},
      {"a token whose payload is an array",
       {"u", std::nullopt, std::nullopt, token(R"(["email"])")},
       object("u", "(null)", "", "")},
      {"a token whose header names no algorithm",
       {"u", std::nullopt, std::nullopt, token(R"({"email":"t@x.kr"})", R"({"alg":7})")},
       object("u", "(null)", "", "")},
      {"an e-mail claim that is a number",
       {"u", std::nullopt, std::nullopt, token(R"({"email":12345})")},
       object("u", "(null)", "", "")},
      {"a token with bytes that are no base64url",
       {"u", std::nullopt, std::nullopt, "\xff\xfe.\x80.."},
       object("u", "(null)", "", "")},
      {"an empty e-mail is still an e-mail",
       {"u", "", std::nullopt, token(R"({"email":"t@x.kr"})")},
       object("u", "", "", "")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scriptsBefore = web().scripts.size();
    test::LogCapture log;
    command();
    signIn.answer(SignInCredential(c.credential));
    EXPECT_EQ(successObject(), c.expected);
    EXPECT_TRUE(log.contains("Apple ID Login success user :" + c.credential.user));
  }
}

TEST_F(SignInBridgeTest, ASavedPasswordGivesTheUserWithEmptyEmailAndNames) {
  test::LogCapture log;
  command();
  signIn.answer(SignInCredential(PasswordCredential{"kim"}));
  EXPECT_EQ(successObject(), object("kim", "", "", ""));
  EXPECT_TRUE(log.contains("Apple ID Login success user :kim"));
}

TEST_F(SignInBridgeTest, AnotherKindOfCredentialOnlyLogs) {
  test::LogCapture log;
  command();
  signIn.answer(SignInCredential(OtherCredential{"security key"}));
  EXPECT_TRUE(pageScripts().empty());
  EXPECT_TRUE(log.contains("Login Failed"));
}

// Quotes, backslashes, line breaks, a closing script tag and the separators arrive as they were,
// and nothing of them runs as script.
TEST_F(SignInBridgeTest, ValuesReachThePageIntact) {
  const std::string user = "a'b\"c\\d');alert(1);//";
  const std::string email = "x\"}); window.pwned = 1; ({\"@y.kr";
  const std::string given = "line\nbreak\r\ttab</script><script>alert(2)</script>";
  const std::string family = "\xE2\x80\xA8sep\xE2\x80\xA9 & <b> \x01";
  command();
  signIn.answer(SignInCredential(
      AccountCredential{user, email, PersonNameComponents{given, family}, std::nullopt}));
  EXPECT_EQ(successObject(), object(user, email, given, family));
  const std::string script = pageScripts().at(0);
  for (const char* raw : {"</script>", "\n", "\r", "\xE2\x80\xA8", "<b>", "\x01"}) {
    EXPECT_EQ(script.find(raw), std::string::npos) << "raw " << json(raw).dump();
  }
}

TEST_F(SignInBridgeTest, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  command();
  signIn.answer(SignInCredential(PasswordCredential{"ab\xC3"}));
  EXPECT_EQ(successObject(), object("ab\xEF\xBF\xBD", "", "", ""));
}

TEST_F(SignInBridgeTest, FailuresFollowTheStatusTableExactlyOnce) {
  const std::pair<long, const char*> cases[] = {
      {1000, "500"},  {1001, "400"},   {1002, "500"}, {1003, "500"}, {1004, "500"},
      {999, nullptr}, {1005, nullptr}, {-1, nullptr}, {0, nullptr},
  };
  for (auto [code, status] : cases) {
    SCOPED_TRACE(code);
    scriptsBefore = web().scripts.size();
    test::LogCapture log;
    command();
    signIn.answer(SignInError{code, "test"});
    std::vector<std::string> expected;
    if (status) expected.push_back("appConnection.appleIDLogin('" + std::string(status) + "')");
    EXPECT_EQ(pageScripts(), expected);
    EXPECT_EQ(log.count("Login Failed"), 1u);
  }
}

TEST_F(SignInBridgeTest, ASecondOutcomeForOneSignInIsIgnored) {
  command();
  auto done = signIn.pending.front();
  signIn.answer(SignInError{1001, "closed"});
  done(SignInError{1001, "closed again"});
  done(SignInCredential(PasswordCredential{"late"}));
  EXPECT_EQ(pageScripts(), std::vector<std::string>{"appConnection.appleIDLogin('400')"});
}

// The answer goes to the document that asked, while it is still committed; when it goes away
// while the sheet is open, the sheet closes and nothing is sent.
TEST_F(SignInBridgeTest, TheAnswerGoesOnlyToTheDocumentThatAsked) {
  struct Case {
    const char* name;
    const char* next;  // what the main frame commits while the sheet is open ("" = nothing)
    bool answered;
  };
  const Case cases[] = {
      {"the asking page stays", "", true},
      {"a foreign page replaces it", "https://evil.example/estore/kr/ko/", false},
      {"the same store address again (a new document)", kStorePage, false},
      {"another store page", "https://m.corvadin.co.kr/estore/kr/ko/cart", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scriptsBefore = web().scripts.size();
    const int dismissedBefore = signIn.dismissed;
    test::LogCapture log;
    command();
    ASSERT_TRUE(signIn.isPresenting());
    if (*c.next) web().commit(c.next);
    if (signIn.isPresenting()) {
      signIn.answer(SignInCredential(
          AccountCredential{"001.secret", "kim@example.com", std::nullopt, std::nullopt}));
    }
    EXPECT_EQ(pageScripts().size(), c.answered ? 1u : 0u);
    EXPECT_EQ(signIn.dismissed - dismissedBefore, c.answered ? 0 : 1) << "the sheet closes";
    if (!c.answered) {
      EXPECT_TRUE(log.contains("the page that asked for the sign-in is gone"));
      EXPECT_FALSE(log.contains("001.secret"));
      EXPECT_FALSE(log.contains("kim@example.com"));
    }
    web().commit(kStorePage);  // the next case asks from a fresh store page
  }
}

// The check is made again when the answer comes: a late outcome for a document that is gone is
// dropped, however it got there.
TEST_F(SignInBridgeTest, ALateAnswerForAGoneDocumentIsDropped) {
  test::LogCapture log;
  command();
  auto done = signIn.pending.front();
  signIn.pending.clear();  // a service that ignores dismiss()
  web().commit("https://evil.example/");
  done(SignInCredential(PasswordCredential{"kim"}));
  EXPECT_TRUE(pageScripts().empty());
  EXPECT_TRUE(log.contains("answer dropped: the page that asked is no longer shown"));
}

TEST_F(SignInBridgeTest, WithoutASignInServiceThePageHearsNotHandled) {
  services.signIn = nullptr;
  command();
  EXPECT_EQ(pageScripts(), std::vector<std::string>{"appConnection.appleIDLogin('500')"});
}

TEST(SignInBridge, StringLiteralsAreJsonStrings) {
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"q'\"", R"("q'\"")"},
      {"\\", R"("\\")"},
      {"\n\t", R"("\n\t")"},
      {"</script>", R"("\u003c/script\u003e")"},
      {"a&b", R"("a\u0026b")"},
      {"\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
      {"한글", "\"한글\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(javaScriptStringLiteral(in), out) << in;
}

}  // namespace
}  // namespace corva
