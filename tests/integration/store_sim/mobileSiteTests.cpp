// The simulator's mobile site, over real TLS on loopback: what each page answers and holds.
// What the pages do in a real web engine is shown by the app's end-to-end tests.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>

#include "simProcess.h"

namespace corva::test {
namespace {

using nlohmann::json;

// Home address as the app opens it, query included. The login success page must send the browser
// back to exactly this string, so the login test builds its expected location.replace call from
// this constant.
const char* const kHome = "/estore/kr/ko?uiel=Mobile&isAppConnect=Y";
// Login address with nextUrl and dgType. page() fetches it, login() posts to it, and the home page
// must link to it with the ampersand written as &amp; inside the href attribute.
const char* const kLogin = "/estore/kr/ko/login?nextUrl=/estore/kr/ko/sso&dgType=OSD";

bool contains(const std::string& text, const std::string& part) {
  // Plain substring test. The page checks compare exact markup, so a change of quoting, spacing or
  // attribute order in the simulator fails them.
  return text.find(part) != std::string::npos;
}

// The JSON inside <script type="application/json" id="ID">…</script>.
json scriptData(const std::string& html, const std::string& id) {
  // The capture is [^<]*, so the match only succeeds when the embedded JSON holds no literal '<'.
  // A page that wrote a raw '<' inside the script would yield null here.
  std::smatch match;
  // The id is spliced into the pattern unescaped, so callers pass plain ids such as "request-data"
  // with no regex metacharacters.
  const std::regex pattern("<script type=\"application/json\" id=\"" + id + "\">([^<]*)</script>");
  // A missing script gives a null json, which the failed-login test checks with is_null().
  if (!std::regex_search(html, match, pattern)) return nullptr;
  // With exceptions off, text that is not valid JSON gives a discarded value instead of throwing,
  // so a bad page fails the comparisons rather than aborting the test binary.
  return json::parse(match[1].str(), nullptr, false);
}

std::string percentEncode(const std::string& text) {
  // Maps a nibble 0..15 to its upper-case hex digit.
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned char keeps std::isalnum defined for bytes above 0x7F, such as UTF-8 parts, and
  // each such byte is encoded on its own.
  for (unsigned char c : text) {
    // Only the unreserved set passes through unchanged. Every other byte becomes %XX, e.g. '<'
    // (0x3C) becomes %3C, a space becomes %20 and '"' becomes %22.
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high nibble goes first, then the low one: for 0x3C, c >> 4 is 3 and c & 15 is 12,
      // which gives "3C".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

class MobileSite : public ::testing::Test {
 protected:
  // A simulator that failed to start ends the test here, before any request, with its captured
  // output in the message.
  void SetUp() override { ASSERT_TRUE(sim.started()) << "output: " << sim.output(); }

  // A page that must answer 200 with HTML.
  std::string page(const std::string& path, const httplib::Headers& headers = {}) {
    // A fresh client is taken from the simulator for each request.
    auto result = sim.storeClient()->Get(path, headers);
    // With no answer at all (TLS or connect failure), the failure is recorded and an empty body is
    // returned, so the caller's string checks fail instead of reading a missing response.
    if (!result) {
      ADD_FAILURE() << path << ": " << httplib::to_string(result.error());
      return {};
    }
    // These checks are non-fatal, so in the table loop one bad path does not hide the results for
    // the others.
    EXPECT_EQ(result->status, 200) << path;
    EXPECT_EQ(result->get_header_value("Content-Type"), "text/html; charset=utf-8") << path;
    // Every page is expected to forbid caching, so each request reaches the simulator fresh.
    EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store") << path;
    return result->body;
  }

  httplib::Result login(const std::string& form) {
    // The form is sent as given. Callers must percent-encode values themselves, as the markup
    // login test does with percentEncode.
    return sim.storeClient()->Post(kLogin, form, "application/x-www-form-urlencoded");
  }

  // gtest builds a new fixture object for each TEST_F, so each test gets its own SimProcess
  // member.
  SimProcess sim;
};

struct PageCase {
  const char* path;
  // The name is matched as data-page="name" anywhere in the page.
  const char* name;  // data-page of the body
};

// Each address, including the three spellings of home and the paths with trailing slashes, must
// give a Korean-language mobile page marked with the data-page of its role.
TEST_F(MobileSite, EveryPageAnswersHtmlNamedForItsRole) {
  const PageCase cases[] = {
      {kHome, "home"},
      {"/estore/kr/ko/", "home"},
      {"/estore/kr/ko/?uiel=Mobile", "home"},
      {kLogin, "login"},
      {"/estore/kr/ko/logout?isWithdraw=true&isAppConnect=Y", "logout"},
      {"/estore/kr/ko/logout/success", "logout-success"},
      {"/estore/kr/ko/apptest", "apptest"},
      {"/estore/kr/ko/frametest", "frametest"},
      {"/estore/kr/ko/framed?raise=1", "framed"},
      {"/estore/kr/ko/cart", "cart"},
      {"/estore/kr/ko/checkout/", "order"},
      {"/estore/kr/ko/mycorva/main/travel/", "tour"},
      {"/estore/kr/ko/corvadincustomercenter/main", "center"},
      {"/estore/kr/ko/mycorva/benefit/coupon/", "coupon"},
      {"/estore/kr/ko/mycorva/main", "my"},
      {"/estore/kr/ko/signup/account/", "join"},
      {"/estore/kr/ko/login/find/account/", "idfind"},
      {"/estore/kr/ko/login/find/password/", "pwfind"},
      {"/views/desktop/cms/corvadincheckoutpagecomponent.jsp", "order_url"},
      {"/estore/kr/ko/mycorva/user/regular/cert", "exchange_member"},
      {"/estore/kr/ko/mycorva/user/associate/info", "user_update"},
      {"/estore/kr/ko/sso", "sso"},
      {"/estore/kr/ko/event?outbrws=Y", "event"},
  };
  for (const auto& row : cases) {
    const std::string html = page(row.path);
    // rfind with start 0 is a starts-with check: the doctype must be the very first bytes of the
    // body.
    EXPECT_EQ(html.rfind("<!doctype html>", 0), 0u) << row.path;
    EXPECT_TRUE(contains(html, "<html lang=\"ko\">")) << row.path;
    EXPECT_TRUE(contains(html, "name=\"viewport\" content=\"width=device-width")) << row.path;
    EXPECT_TRUE(contains(html, std::string("data-page=\"") + row.name + "\"")) << row.path;
  }
}

TEST_F(MobileSite, RootRedirectsToTheSitesPlainHomeAddress) {
  // The request goes through the client directly rather than page(), because page() expects 200
  // and HTML.
  auto result = sim.storeClient()->Get("/");
  ASSERT_TRUE(result);
  EXPECT_EQ(result->status, 302);
  // The root goes to the plain home address, with a trailing slash and only uiel, not to kHome.
  EXPECT_EQ(result->get_header_value("Location"), "/estore/kr/ko/?uiel=Mobile");
}

TEST_F(MobileSite, HomeShowsTheAppHeadersOfItsRequest) {
  // The app headers are sent both as request headers and inside a Cookie header, so the page can
  // show each source separately.
  const std::string with = page(kHome, {{"isAppConnect", "Y"},
                                        {"lastAppVersion", "320"},
                                        {"osName", "ios"},
                                        {"Cookie", "isAppConnect=Y; osName=ios"}});
  EXPECT_TRUE(contains(with, "<dd id=\"header-isAppConnect\">Y</dd>"));
  EXPECT_TRUE(contains(with, "<dd id=\"header-lastAppVersion\">320</dd>"));
  EXPECT_TRUE(contains(with, "<dd id=\"header-osName\">ios</dd>"));
  // request-data is the machine-readable copy of what the page shows.
  json request = scriptData(with, "request-data");
  // The object holds exactly the three app headers. Cookie was also sent but is reported only as
  // cookieHeader, not among the headers.
  EXPECT_EQ(request["headers"],
            json({{"isAppConnect", "Y"}, {"lastAppVersion", "320"}, {"osName", "ios"}}));
  // The path is reported without its query, and the query is reported raw, without decoding.
  EXPECT_EQ(request["path"], "/estore/kr/ko");
  EXPECT_EQ(request["query"], "uiel=Mobile&isAppConnect=Y");
  EXPECT_EQ(request["cookieHeader"], "isAppConnect=Y; osName=ios");

  const std::string without = page(kHome);
  // An absent header still gets its row, marked with class "missing" and a placeholder text.
  EXPECT_TRUE(contains(without, "<dd id=\"header-isAppConnect\" class=\"missing\">(없음)</dd>"));
  // With no app headers the member is an empty object, not null.
  EXPECT_EQ(scriptData(without, "request-data")["headers"], json::object());
}

TEST_F(MobileSite, HeaderValuesAreShownAsTextNeverAsMarkup) {
  const std::string html = page(kHome, {{"osName", "<img src=x onerror=alert(1)>"},
                                        {"Cookie", "a=</script><script>alert(2)</script>"}});
  // The header value must appear only in escaped form, so no live img element is emitted.
  EXPECT_FALSE(contains(html, "<img src=x"));
  EXPECT_FALSE(contains(html, "<script>alert(2)"));
  EXPECT_TRUE(contains(html, "&lt;img src=x onerror=alert(1)&gt;"));
  // The cookie still round-trips exactly through the JSON copy. Since scriptData only matches when
  // no literal '<' is inside the script, this equality shows the value is both escaped on the page
  // and decoded back unchanged.
  EXPECT_EQ(scriptData(html, "request-data")["cookieHeader"],
            "a=</script><script>alert(2)</script>");
}

TEST_F(MobileSite, EveryPageDefinesTheFunctionsTheAppCallsAndShowsTheAppCookies) {
  // Four pages of different roles stand for all pages here.
  for (const char* path : {kHome, "/estore/kr/ko/cart", kLogin, "/estore/kr/ko/apptest"}) {
    const std::string html = page(path);
    for (const char* part :
         {"window.__calls = []", "window.__results = {}", "window.pushConfirmPopupCall = function",
          "window.appConnection = {", "appleIDLogin: function", "window.appBtnCall = function",
          "alert(agreed ? 'pushpia.PushOk' : 'pushpia.PushCancel')", "id=\"call-log-list\"",
          "data-cookie=\"isAppConnect\"", "data-cookie=\"lastAppVersion\"",
          "data-cookie=\"osName\"", "data-cookie=\"appleLogin\"", "data-cookie=\"iOSVersion\"",
          "data-cookie=\"corvadinKRRM\""}) {
      // Each page must carry the call log, the app function hooks, and a data-cookie cell for each
      // app cookie.
      EXPECT_TRUE(contains(html, part)) << path << " lacks " << part;
    }
  }
}

// --- login and logout ------------------------------------------------------------------

TEST_F(MobileSite, LoginPageHasTheFormWithRememberMe) {
  const std::string html = page(kLogin);
  for (const char* part :
       {"<form method=\"post\" id=\"login-form\">", "name=\"userId\"",
        "type=\"password\" name=\"password\"", "type=\"checkbox\" name=\"rememberMe\" value=\"Y\"",
        "로그인 상태 유지"}) {
    EXPECT_TRUE(contains(html, part)) << part;
  }
  // The login link on the home page is checked in its attribute-escaped form, with &amp; between
  // the two query members.
  EXPECT_TRUE(contains(page(kHome),
                       "href=\"/estore/kr/ko/login?nextUrl=/estore/kr/ko/sso&amp;"
                       "dgType=OSD\""));
}

struct LoginCase {
  const char* name;
  const char* form;
  // regex_match must cover the whole Set-Cookie value, so any extra attribute, or a different
  // order, fails the case.
  std::regex setCookie;
};

TEST_F(MobileSite, LoginSetsOrClearsTheRememberMeCookieThenHandsTheLoginToTheApp) {
  // Remembering sets a numeric value with a positive Max-Age. Not remembering clears the cookie
  // with Max-Age 0 and an Expires at the epoch. Both are Secure.
  const LoginCase cases[] = {
      {"remember", "userId=corva01&password=pw&rememberMe=Y",
       std::regex("corvadinKRRM=[0-9]+; Path=/; Max-Age=2592000; Secure")},
      {"do not remember", "userId=corva01&password=pw",
       std::regex(
           "corvadinKRRM=; Path=/; Max-Age=0; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Secure")},
  };
  for (const auto& row : cases) {
    auto result = login(row.form);
    ASSERT_TRUE(result) << row.name;
    EXPECT_EQ(result->status, 200) << row.name;
    EXPECT_TRUE(std::regex_match(result->get_header_value("Set-Cookie"), row.setCookie))
        << row.name << ": " << result->get_header_value("Set-Cookie");
    // login-data is the user object the page hands to the app.
    json user = scriptData(result->body, "login-data");
    ASSERT_TRUE(user.is_object()) << row.name;
    EXPECT_EQ(user["userId"], "corva01") << row.name;
    EXPECT_EQ(user["userName"], "김코르바") << row.name;
    // The member id is a ten-digit string beginning with 1.
    EXPECT_TRUE(std::regex_match(user["memberId"].get<std::string>(), std::regex("1[0-9]{9}")))
        << row.name;
    // The page raises the same alert text that the framed page uses for a login, so the app reads
    // the user from it.
    EXPECT_TRUE(
        contains(result->body, "alert('getUserInfoForIPPromotion:' + JSON.stringify(data))"))
        << row.name;
    // After the hand-over, the page returns to kHome, built here from the constant itself.
    EXPECT_TRUE(contains(result->body, std::string("location.replace('") + kHome + "')"))
        << row.name;
  }
  // The member number is stable for one user id and differs between two.
  auto again = login("userId=corva01&password=other");
  // A different user id is logged in for comparison.
  auto other = login("userId=corva02&password=pw");
  // Both results are checked before the lambda dereferences them.
  ASSERT_TRUE(again && other);
  auto member = [](const httplib::Result& r) {
    return scriptData(r->body, "login-data")["memberId"];
  };
  // A fourth login with the first case's form is compared with a login that used another password.
  // Equal ids show the member id follows the user id only, not the password.
  EXPECT_EQ(member(again), scriptData(login(cases[0].form)->body, "login-data")["memberId"]);
  EXPECT_NE(member(again), member(other));
}

TEST_F(MobileSite, LoginHandsTheScenarioUserOverAsGiven) {
  // With a scenario loginUser, its name and member id are taken as given, including a numeric
  // memberId. The user id still comes from the form.
  sim.setScenario({{"loginUser", {{"userName", "홍길동"}, {"memberId", 12345}}}});
  auto result = login("userId=hong&password=pw&rememberMe=Y");
  ASSERT_TRUE(result);
  // The whole object is compared, so the page may add no other members.
  EXPECT_EQ(scriptData(result->body, "login-data"),
            json({{"userName", "홍길동"}, {"userId", "hong"}, {"memberId", 12345}}));
}

TEST_F(MobileSite, LoginWithoutIdOrPasswordShowsTheFormAgainAndSetsNoCookie) {
  // An empty id, an empty password, and an empty body each count as a failed login.
  for (const char* form : {"userId=&password=pw", "userId=corva01&password=", ""}) {
    auto result = login(form);
    ASSERT_TRUE(result) << form;
    EXPECT_EQ(result->status, 200) << form;
    // A failed login sets no cookie at all, neither one that sets nor one that clears
    // corvadinKRRM.
    EXPECT_FALSE(result->has_header("Set-Cookie")) << form;
    EXPECT_TRUE(contains(result->body, "id=\"login-error\"")) << form;
    // No login-data script is written, so scriptData returns null.
    EXPECT_TRUE(scriptData(result->body, "login-data").is_null()) << form;
  }
}

TEST_F(MobileSite, ALoginIdThatLooksLikeMarkupStaysData) {
  const std::string userId = "</script><script>alert(1)</script>";
  // Encoding lets '<', '/' and '>' reach the server intact as form data.
  auto result = login("userId=" + percentEncode(userId) + "&password=pw");
  ASSERT_TRUE(result);
  EXPECT_FALSE(contains(result->body, "<script>alert(1)"));
  // The id is reported back byte for byte inside the JSON.
  EXPECT_EQ(scriptData(result->body, "login-data")["userId"], userId);
}

TEST_F(MobileSite, LogoutEndsOnLogoutSuccessAndTheAppsAddressIsAnsweredInPlace) {
  auto client = sim.storeClient();
  // The site's own logout, without the app's query, is answered with a redirect.
  auto site = client->Get("/estore/kr/ko/logout");
  ASSERT_TRUE(site);
  EXPECT_EQ(site->status, 302);
  EXPECT_EQ(site->get_header_value("Location"), "/estore/kr/ko/logout/success");
  // The remember-me cookie is cleared on this path too.
  EXPECT_TRUE(contains(site->get_header_value("Set-Cookie"), "corvadinKRRM=; Path=/; Max-Age=0"));

  // With isWithdraw and isAppConnect, the same path answers 200 in place instead of redirecting,
  // and still clears the cookie.
  auto app = client->Get("/estore/kr/ko/logout?isWithdraw=true&isAppConnect=Y");
  ASSERT_TRUE(app);
  EXPECT_EQ(app->status, 200);
  EXPECT_TRUE(contains(app->get_header_value("Set-Cookie"), "corvadinKRRM=; Path=/; Max-Age=0"));
  EXPECT_TRUE(contains(page("/estore/kr/ko/logout/success"), "로그아웃"));
}

// --- pages that drive the app ----------------------------------------------------------

TEST_F(MobileSite, AppTestPageOffersEveryKindOfNavigationAndDialog) {
  // The test page must offer links for each scheme and target kind, plus every dialog call, so the
  // app's handling of each can be exercised from one page.
  const std::string html = page("/estore/kr/ko/apptest");
  for (const char* part : {"href=\"/estore/kr/ko/event?outbrws=Y\"",
                           "href=\"/estore/kr/ko/event?uiel=Desktop\"",
                           "href=\"/estore/kr/ko/event?goToCnApp\"",
                           "href=\"corvamall://setUID\"",
                           "href=\"corvamall://showPushSettingView\"",
                           "href=\"corvamall://loginAppleID\"",
                           "href=\"corvamall://noSuchCommand\"",
                           "href=\"Corvamall://setUID\"",
                           "href=\"corvamall.external:https://",
                           "href=\"corvamallcn://",
                           "href=\"corvadincn://",
                           "href=\"mailto:",
                           "href=\"tel:",
                           "href=\"sms:",
                           "href=\"file:///",
                           "href=\"about:blank\"",
                           "target=\"_blank\"",
                           "window.open(",
                           "confirm('",
                           "prompt('",
                           "alert('",
                           "show('confirm'",
                           "show('prompt'",
                           "data-alert=\"pushpia.PushOk\"",
                           "data-alert=\"getUserInfoForIPPromotion:{&quot;userName&quot;",
                           "href=\"/estore/kr/ko/frametest\""}) {
    EXPECT_TRUE(contains(html, part)) << part;
  }
}

struct FrameCase {
  const char* name;
  std::string frame;
  // In the expected markup, & and " appear as &amp; and &quot;.
  std::string src;  // the iframe's src attribute as written
};

TEST_F(MobileSite, FrameTestEmbedsTheGivenWebAddressAndNothingElse) {
  // http and https addresses are embedded, with & written as &amp; in the attribute. An empty
  // value, a javascript: address, a data: address, or one containing a blank fall back to the
  // default framed page. A quote is kept but escaped as &quot;.
  const FrameCase cases[] = {
      {"another simulator", "https://127.0.0.2:4443/estore/kr/ko/framed?raise=1&x=2",
       "https://127.0.0.2:4443/estore/kr/ko/framed?raise=1&amp;x=2"},
      {"plain http", "http://127.0.0.2:80/a", "http://127.0.0.2:80/a"},
      {"none given", "", "/estore/kr/ko/framed?raise=1"},
      {"script address", "javascript:alert(1)", "/estore/kr/ko/framed?raise=1"},
      {"data address", "data:text/html,<script>alert(1)</script>", "/estore/kr/ko/framed?raise=1"},
      {"blank inside", "https://x/ onload=alert(1)", "/estore/kr/ko/framed?raise=1"},
      {"quote inside", "https://x/\"onload=\"alert(1)", "https://x/&quot;onload=&quot;alert(1)"},
  };
  for (const auto& row : cases) {
    const std::string path =
        "/estore/kr/ko/frametest" + (row.frame.empty() ? "" : "?frame=" + percentEncode(row.frame));
    const std::string html = page(path);
    EXPECT_TRUE(
        contains(html, "<iframe class=\"framed\" id=\"cross-frame\" src=\"" + row.src + "\">"))
        << row.name;
  }
}

TEST_F(MobileSite, FramedPageRaisesTheLoginTextFromItselfAndTwoChildFramesOnlyWhenAsked) {
  const std::string raising = page("/estore/kr/ko/framed?raise=1");
  // raise=1 yields kind "login". The page raises the alert itself and writes two child frames, one
  // through contentDocument and one through srcdoc.
  for (const char* part : {"var kind = \"login\"", "'getUserInfoForIPPromotion:' + JSON.stringify(",
                           "alert(textFor('frame'))", "blank.contentDocument.write(",
                           "srcdoc.srcdoc = ", "blank-child", "srcdoc-child"}) {
    EXPECT_TRUE(contains(raising, part)) << part;
  }
  EXPECT_TRUE(contains(page("/estore/kr/ko/framed?raise=push"), "var kind = \"push\""));
  // With no raise member, the kind is empty.
  EXPECT_TRUE(contains(page("/estore/kr/ko/framed"), "var kind = \"\""));
  // A raise value outside the two shown above ends as an empty kind instead of being written into
  // the script.
  EXPECT_TRUE(contains(page("/estore/kr/ko/framed?raise=" + percentEncode("');alert(1);//")),
                       "var kind = \"\""));
}

TEST(MobileSiteSecondHost, ServesTheFramedPageOnAnotherLoopbackAddress) {
  SimProcess other({"--host", "127.0.0.2"});
  ASSERT_TRUE(other.started()) << other.output();
  auto result = other.storeClient()->Get("/estore/kr/ko/framed?raise=1");
  ASSERT_TRUE(result) << httplib::to_string(result.error());
  EXPECT_EQ(result->status, 200);
  EXPECT_TRUE(contains(result->body, "data-page=\"framed\""));
}

}  // namespace
}  // namespace corva::test
