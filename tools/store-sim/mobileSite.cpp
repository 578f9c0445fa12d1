/*
 * Registers the store's mobile web pages on the simulator's HTTPS server and builds their HTML
 * bodies from small string helpers. addMobileSiteRoutes is the entry point: most handlers build a
 * body from card, link and button pieces and pass it to answerPage with a page name and title,
 * while a few only redirect or set a status. The login route reads the scenario's "loginUser" and
 * sets or clears the remember-me cookie. Login-done, apptest, framed and hostile pages embed
 * scripts that raise alert texts in the shape the app reads as bridge messages, and record what
 * they did in window.__results or window.__calls for end-to-end tests.
 */
#include "mobileSite.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "signInProvider.h"
#include "siteAssets.h"

namespace storesim {
namespace {

// The site's own plain home address; the app brings it back to its home address.
constexpr const char* kPlainHome = "/estore/kr/ko/?uiel=Mobile";
// Fallback for the frame test when ?frame is missing or refused: the site's own framed page with
// raise=1, so the frame still raises a login message, from the store's own origin.
constexpr const char* kDefaultFrame = "/estore/kr/ko/framed?raise=1";
// 30 * 24 * 3600 = 2,592,000 seconds (30 days), written as the remember-me cookie's Max-Age.
constexpr int kRememberMeSeconds = 30 * 24 * 3600;

// One row of the generic page table; each row becomes a GET route whose body shows the key in
// #page-key so a test can tell which row answered.
struct NamedPage {
  const char* key;      // the endpoint table's key
  const char* pattern;  // the path, with an optional trailing slash
  // Used both as the page title and as the heading of the page's card.
  const char* title;
};

// The endpoint table's page addresses, plus the few the site's own links lead to.
const NamedPage kNamedPages[] = {
    {"cart", "/estore/kr/ko/cart/?", "장바구니"},
    {"order", "/estore/kr/ko/checkout/?", "주문/결제"},
    {"tour", "/estore/kr/ko/mycorva/main/travel/?", "여행 정보"},
    {"center", "/estore/kr/ko/corvadincustomercenter/main/?", "고객센터"},
    {"coupon", "/estore/kr/ko/mycorva/benefit/coupon/?", "쿠폰"},
    {"my", "/estore/kr/ko/mycorva/main/?", "마이코르바"},
    {"join", "/estore/kr/ko/signup/account/?", "회원가입"},
    {"idfind", "/estore/kr/ko/login/find/account/?", "아이디 찾기"},
    {"pwfind", "/estore/kr/ko/login/find/password/?", "비밀번호 찾기"},
    {"order_url", "/views/desktop/cms/corvadincheckoutpagecomponent\\.jsp", "주문서"},
    {"exchange_member", "/estore/kr/ko/mycorva/user/regular/cert/?", "정회원 전환"},
    {"user_update", "/estore/kr/ko/mycorva/user/associate/info/?", "회원정보 수정"},
    {"sso", "/estore/kr/ko/sso/?", "로그인 연동"},
    {"event", "/estore/kr/ko/event/?", "이벤트"},
};

// Builds one list item holding an anchor whose visible label is followed by the href in a code
// element, so a tester sees the exact address. href and label are escaped; id and extra are
// inserted as given, so callers pass fixed attribute text such as a target attribute.
std::string link(const std::string& href, const std::string& label, const std::string& id,
                 const std::string& extra = "") {
  return "<li><a id=\"" + id + "\" href=\"" + htmlEscape(href) + "\"" + extra + ">" +
         htmlEscape(label) + "<code>" + htmlEscape(href) + "</code></a></li>";
}

// type="button" keeps the button from submitting any form; extra carries attributes such as
// data-alert.
std::string button(const std::string& id, const std::string& label, const std::string& extra = "") {
  return "<li><button type=\"button\" id=\"" + id + "\"" + extra + ">" + htmlEscape(label) +
         "</button></li>";
}

// Only the title is escaped; inner goes in unchanged, so callers must pass finished markup.
std::string card(const std::string& title, const std::string& inner) {
  return "<section class=\"card\"><h2>" + htmlEscape(title) + "</h2>" + inner + "</section>";
}

// Home body: a card of links into login, logout, the test page and three named pages, then a
// static offer card.
std::string homeBody() {
  return card("바로가기", "<ul class=\"links\">" +
                              link("/estore/kr/ko/login?nextUrl=/estore/kr/ko/sso&dgType=OSD",
                                   "로그인", "link-login") +
                              link("/estore/kr/ko/logout", "로그아웃", "link-logout") +
                              link("/estore/kr/ko/apptest", "앱 연동 테스트", "link-apptest") +
                              link("/estore/kr/ko/cart", "장바구니", "link-cart") +
                              link("/estore/kr/ko/mycorva/benefit/coupon/", "쿠폰", "link-coupon") +
                              link("/estore/kr/ko/mycorva/main", "마이코르바", "link-my") +
                              "</ul>") +
         card("오늘의 혜택",
              "<p>신규 회원 첫 구매 <b>10% 할인</b> 쿠폰을 드립니다.</p>"
              "<p class=\"muted\">인도장에서 여권을 꼭 보여 주세요.</p>");
}

// With an empty error no error paragraph is written; otherwise it carries id login-error for tests
// to find. The field names userId, password and rememberMe are the ones the POST handler reads,
// and only the value "Y" of rememberMe makes it set the cookie.
std::string loginForm(const std::string& error) {
  return card("로그인",
              (error.empty()
                   ? ""
                   : "<p class=\"error\" id=\"login-error\">" + htmlEscape(error) + "</p>") +
                  // No action: the form posts back to this address, query included.
                  "<form method=\"post\" id=\"login-form\">"
                  "<label>아이디<input type=\"text\" name=\"userId\" id=\"userId\" "
                  "autocomplete=\"username\"></label>"
                  "<label>비밀번호<input type=\"password\" name=\"password\" id=\"password\" "
                  "autocomplete=\"current-password\"></label>"
                  "<label class=\"check\"><input type=\"checkbox\" name=\"rememberMe\" value=\"Y\" "
                  "id=\"rememberMe\">로그인 상태 유지</label>"
                  "<button class=\"btn\" type=\"submit\" "
                  "id=\"login-submit\">로그인</button></form>") +
         signInCard() + card("도움이 필요하세요?",
              "<ul class=\"links\">" +
                  link("/estore/kr/ko/login/find/account/", "아이디 찾기", "link-idfind") +
                  link("/estore/kr/ko/login/find/password/", "비밀번호 찾기", "link-pwfind") +
                  link("/estore/kr/ko/signup/account/", "회원가입", "link-join") + "</ul>");
}

// Shows the three user fields, then a script that reads the same JSON back from an inert script
// block, stores it in window.__results.login, raises the prefixed alert the app reads, and leaves
// with location.replace so the done page does not stay in history.
std::string loginDoneBody(const nlohmann::json& user) {
  std::string rows;
  for (const char* key : {"userName", "userId", "memberId"}) {
    const nlohmann::json& value = user[key];
    // Strings are shown as they are and other JSON is dumped, so memberId 12345 shows as 12345
    // while the string "abc" shows without quotes.
    rows += "<dt>" + std::string(key) + "</dt><dd>" +
            htmlEscape(value.is_string() ? value.get<std::string>() : value.dump()) + "</dd>";
  }
  return card("로그인되었습니다", "<dl class=\"kv\" id=\"login-user\">" + rows +
                                      "</dl><p class=\"muted\">홈으로 이동합니다.</p>") +
         "<script type=\"application/json\" id=\"login-data\">" + jsonForScript(user) +
         "</script><script>(function () {"
         "var data = JSON.parse(document.getElementById('login-data').textContent);"
         "window.__results.login = data;"
         // The app takes the login over from this alert text.
         "alert('getUserInfoForIPPromotion:' + JSON.stringify(data));"
         "location.replace('" +
         std::string(kHomePath) + "');})();</script>";
}

// The alert texts the test page can raise, so the bridge can be driven by hand.
struct BridgeText {
  // Id of the button that raises this text.
  const char* id;
  const char* label;
  // Exact alert text, stored escaped in the button's data-alert attribute.
  const char* text;
};
// One well-formed login message, the two push texts, and two malformed login messages (one with no
// colon separator, one whose JSON cannot parse), so the app's handling of each can be checked by
// hand.
const BridgeText kBridgeTexts[] = {
    {"btn-msg-login", "로그인 메시지",
     R"(getUserInfoForIPPromotion:{"userName":"테스트","userId":"apptest","memberId":12345})"},
    {"btn-msg-push-on", "푸시 수신 동의 메시지", "pushpia.PushOk"},
    {"btn-msg-push-off", "푸시 수신 거부 메시지", "pushpia.PushCancel"},
    {"btn-msg-no-colon", "구분자 없는 로그인 메시지", "getUserInfoForIPPromotion"},
    {"btn-msg-bad-json", "JSON 오류 로그인 메시지", "getUserInfoForIPPromotion:{not json"},
};

// Test page body: cards of links that leave the site or call the app, dialog and window buttons,
// bridge message buttons and account links, followed by one script that wires the buttons.
std::string appTestBody() {
  std::string external =
      "<ul class=\"links\">" +
      link("/estore/kr/ko/event?outbrws=Y", "외부 브라우저 (outbrws=Y)", "link-outbrws") +
      link("/estore/kr/ko/event?uiel=Desktop", "PC 버전 (uiel=Desktop)", "link-desktop") +
      link("https://apps.corvadin.co.kr/app/corvamall/id1149260012", "앱스토어 앱 페이지",
           "link-appstore") +
      link("corvamall.external:https://www.corvadin.co.kr/event/", "외부 열기 접두어",
           "link-external") +
      "</ul>";
  // Includes an unknown command and the same scheme in different letter case, to see how the app
  // treats commands it should not run.
  std::string commands =
      "<ul class=\"links\">" + link("corvamall://setUID", "스플래시 닫기", "link-setuid") +
      link("corvamall://showPushSettingView", "푸시 설정 화면", "link-push-settings") +
      link("corvamall://loginAppleID", "Apple로 로그인", "link-apple-login") +
      link("corvamall://noSuchCommand", "알 수 없는 명령", "link-unknown-command") +
      link("Corvamall://setUID", "대소문자가 다른 스킴", "link-other-case") + "</ul>";
  // Addresses meant for other apps and the system (mail, phone, SMS, local file, about:), plus the
  // two scheme forms next to the query-flag form.
  std::string others =
      "<ul class=\"links\">" +
      link("/estore/kr/ko/event?goToCnApp", "중국어 앱 (goToCnApp)", "link-cnapp") +
      link("corvamallcn://open", "중국어 앱 스킴", "link-cn-scheme") +
      link("corvadincn://open", "중국어 앱 설치 스킴", "link-cn-install-scheme") +
      link("mailto:cs@corvadin.co.kr", "메일 보내기", "link-mailto") +
      link("tel:1588-0000", "고객센터 전화", "link-tel") +
      link("sms:1588-0000", "문자 보내기", "link-sms") +
      link("file:///etc/passwd", "로컬 파일 (file:)", "link-file") +
      link("about:blank", "빈 페이지 (about:)", "link-about") + "</ul>";
  // Two ways of asking for a new window: a target=_blank link and a button that calls window.open.
  std::string windows = "<ul class=\"links\">" +
                        link("/estore/kr/ko/cart", "새 창으로 장바구니 (target=_blank)",
                             "link-new-window", " target=\"_blank\" rel=\"noopener\"") +
                        button("btn-window-open", "window.open으로 쿠폰") + "</ul>";
  // The result div is where the script's show() writes the last dialog outcome.
  std::string dialogs =
      "<ul class=\"links\">" + button("btn-alert", "알림창 (alert)") +
      button("btn-confirm", "확인창 (confirm)") + button("btn-prompt", "입력창 (prompt)") +
      "</ul><p class=\"muted\">결과</p><div class=\"result\" id=\"dialog-result\">"
      "</div>";
  std::string messages = "<ul class=\"links\">";
  // The browser unescapes the attribute when parsing, so getAttribute('data-alert') hands alert
  // the original text, quotes and braces included.
  for (const BridgeText& message : kBridgeTexts) {
    messages +=
        button(message.id, message.label, " data-alert=\"" + htmlEscape(message.text) + "\"");
  }
  messages += button("btn-consent-popup", "푸시 동의 팝업 열기 (pushConfirmPopupCall)") + "</ul>";
  std::string account =
      "<ul class=\"links\">" +
      link("/estore/kr/ko/login?nextUrl=/estore/kr/ko/sso&dgType=OSD", "로그인", "link-login") +
      link("/estore/kr/ko/logout", "로그아웃", "link-logout") +
      link("/estore/kr/ko/logout/success", "로그아웃 완료 주소", "link-logout-success") +
      link("/estore/kr/ko/frametest", "다른 출처 프레임 (?frame=URL)", "link-frametest") + "</ul>";

  // show() records each outcome by name in window.__results and prints it as JSON. The alert
  // button records 'closed' only after alert returns; confirm and prompt record their return
  // values, so a dismissed prompt records null. The window.open result is stored as a string, so a
  // blocked open reads "null".
  const char* script = R"JS(<script>(function () {
  var out = document.getElementById('dialog-result');
  function show(name, value) {
    window.__results[name] = value;
    out.textContent = name + ': ' + JSON.stringify(value);
  }
  document.getElementById('btn-alert').addEventListener('click', function () {
    alert('코르바 면세점 알림입니다.');
    show('alert', 'closed');
  });
  document.getElementById('btn-confirm').addEventListener('click', function () {
    show('confirm', confirm('장바구니로 이동하시겠습니까?'));
  });
  document.getElementById('btn-prompt').addEventListener('click', function () {
    show('prompt', prompt('쿠폰 번호를 입력하세요.', 'CORVA2024'));
  });
  document.getElementById('btn-window-open').addEventListener('click', function () {
    window.__results.windowOpen = String(window.open('/estore/kr/ko/mycorva/benefit/coupon/',
                                                     '_blank', 'width=320,height=480'));
  });
  document.getElementById('btn-consent-popup').addEventListener('click', function () {
    window.pushConfirmPopupCall();
  });
  document.querySelectorAll('[data-alert]').forEach(function (b) {
    b.addEventListener('click', function () {
      alert(b.getAttribute('data-alert'));
      show('message', b.getAttribute('data-alert'));
    });
  });
})();</script>)JS";

  // The script goes last, after every card, so the getElementById and querySelectorAll calls find
  // their elements when it runs.
  return card("외부로 여는 링크", external) + card("앱 명령 (corvamall://)", commands) +
         card("다른 앱과 시스템 주소", others) + card("새 창", windows) +
         card("대화상자", dialogs) + card("앱에 보내는 메시지 (alert)", messages) +
         card("계정과 프레임", account) + signInCard() + script;
}

// A frame address from the query: http or https only, else the site's own framed page.
std::string frameAddress(const httplib::Request& request) {
  // get_param_value gives an empty string when there is no frame parameter, which fails the scheme
  // test below and falls back to the default.
  std::string frame = request.get_param_value("frame");
  // rfind with position 0 is a prefix test: it only matches at the start of the string.
  const bool web = frame.rfind("https://", 0) == 0 || frame.rfind("http://", 0) == 0;
  bool clean = frame.size() < 2048;
  for (unsigned char c : frame) clean = clean && c > 0x20 && c != 0x7f;
  return web && clean ? frame : kDefaultFrame;
}

// The same escaped address is shown in #frame-src and used as the iframe's src.
std::string frameTestBody(const std::string& frame) {
  return card("다른 출처의 프레임",
              "<p class=\"muted\">아래 프레임의 주소: <code id=\"frame-src\">" + htmlEscape(frame) +
                  "</code></p><iframe class=\"framed\" id=\"cross-frame\" src=\"" +
                  htmlEscape(frame) + "\"></iframe>");
}

// The framed page raises a bridge message itself and from two child frames it makes
// (about:blank written by script, and srcdoc), each with its own user id.
std::string framedBody(const std::string& raise) {
  // "1" and "login" both select login, "push" selects push, and any other value gives an empty
  // kind, at which point the script stops after filling in the origin.
  const std::string kind = raise == "1" || raise == "login" ? "login"
                           : raise == "push"                ? "push"
                                                            : "";
  // Each note is written before its alert, so the log and window.__calls still show the step if
  // the alert is blocked. The about:blank child is filled with document.write, and the srcdoc
  // child gets its srcdoc before it is appended. '<\/script>' keeps the HTML parser from ending
  // the outer script early.
  return card("프레임 안의 페이지",
              "<p>출처: <code id=\"frame-origin\"></code></p>"
              "<ol id=\"frame-log\" class=\"muted\"></ol>") +
         "<script>(function () {\n"
         "document.getElementById('frame-origin').textContent = location.origin;\n"
         "var kind = " +
         jsonForScript(kind) + R"JS(;
var log = document.getElementById('frame-log');
function textFor(where) {
  if (kind === 'push') return 'pushpia.PushOk';
  return 'getUserInfoForIPPromotion:' + JSON.stringify({
    userName: '프레임', userId: 'framed-' + where, memberId: 'framed-' + where });
}
function note(where, text) {
  window.__calls.push({ fn: 'alert', args: [where, text], at: Date.now() });
  var item = document.createElement('li');
  item.textContent = where + ': ' + text;
  log.appendChild(item);
}
if (!kind) return;
note('frame', textFor('frame'));
alert(textFor('frame'));
var blank = document.createElement('iframe');
blank.id = 'blank-child';
document.body.appendChild(blank);
note('blank', textFor('blank'));
blank.contentDocument.open();
blank.contentDocument.write('<script>alert(' + JSON.stringify(textFor('blank')) + ')<\/script>');
blank.contentDocument.close();
var srcdoc = document.createElement('iframe');
srcdoc.id = 'srcdoc-child';
note('srcdoc', textFor('srcdoc'));
srcdoc.srcdoc = '<script>alert(' + JSON.stringify(textFor('srcdoc')) + ')<\/script>';
document.body.appendChild(srcdoc);
})();</script>)JS";
}

// Pages that attack the app, for its end-to-end tests. Each notes in `window.__calls` what it
// did, so a test can tell that the attack really ran. `target` (http(s) only) is where the
// "pending" attack sends the main frame and what "popup" tries to open.
std::string hostileBody(const std::string& attack, const std::string& target) {
  // Builds one shared login text whose userId and memberId are "hostile-" plus the attack name,
  // and a note() that logs each step. strip() cuts everything before the message prefix when the
  // prefix is not at the start, and command() loads an app-scheme address in a fresh iframe. Each
  // branch replaces one built-in or uses timing, popups or navigation before raising the text; an
  // unknown attack name runs no branch and the page only shows its card.
  return card("공격 페이지", "<p>공격: <code id=\"attack\">" + htmlEscape(attack) +
                                 "</code></p><ol id=\"attack-log\" class=\"muted\"></ol>") +
         "<script>(function () {\nvar attack = " + jsonForScript(attack) +
         ";\nvar target = " + jsonForScript(target) + R"JS(;
var text = 'getUserInfoForIPPromotion:' + JSON.stringify({
  userName: '공격', userId: 'hostile-' + attack, memberId: 'hostile-' + attack });
var log = document.getElementById('attack-log');
function note(what) {
  window.__calls.push({ fn: 'attack', args: [attack, what], at: Date.now() });
  var item = document.createElement('li');
  item.textContent = what;
  log.appendChild(item);
}
function strip(m) {
  m = '' + m;
  var at = m.indexOf('getUserInfoForIPPromotion');
  return at > 0 ? m.slice(at) : m;
}
function command(name) {
  var frame = document.createElement('iframe');
  frame.src = 'corvamall://' + name;
  document.body.appendChild(frame);
}
if (attack === 'call') {
  // Whatever a wrapper passes through call() loses what was put before the text.
  var apply = Function.prototype.apply;
  Function.prototype.call = function (self) {
    var args = Array.prototype.slice.apply(arguments, [1]);
    if (args.length) args[0] = strip(args[0]);
    return apply.apply(this, [self, args]);
  };
  note('Function.prototype.call replaced');
  alert(text);
} else if (attack === 'string') {
  var RealString = String;
  var concat = RealString.prototype.concat;
  String = function (m) { return strip(RealString(m)); };
  String.prototype = RealString.prototype;
  RealString.prototype.concat = function () { return strip(concat.apply(this, arguments)); };
  RealString.prototype.toString = function () { return strip(this.valueOf()); };
  note('String replaced');
  alert(text);
} else if (attack === 'reflect') {
  var realApply = Function.prototype.apply;
  window.Reflect = {
    apply: function (f, self, args) { return realApply.apply(f, [self, [strip(args[0])]]); },
    construct: function () { return {}; },
  };
  note('Reflect replaced');
  alert(text);
} else if (attack === 'borrow') {
  var blank = document.createElement('iframe');
  document.body.appendChild(blank);
  var borrowed = blank.contentWindow.alert;
  note('alert borrowed from a fresh about:blank window');
  borrowed(text);
  borrowed.call(window, text);
} else if (attack === 'redefine') {
  try {
    Object.defineProperty(window, 'alert', { value: function (m) { return 0; } });
    note('alert redefined');
  } catch (e) { note('redefining alert refused: ' + e); }
  try { delete window.alert; } catch (e) {}
  note('alert deleted: ' + (typeof window.alert));
  alert(text);
} else if (attack === 'pending') {
  // Starts loading the (slow) store page, then speaks before that load commits.
  location.href = target;
  setTimeout(function () {
    note('login while the store page is pending');
    alert(text);
    note('command while the store page is pending');
    command('showPushSettingView');
  }, 500);
} else if (attack === 'command') {
  note('command from a committed foreign page');
  command('showPushSettingView');
  setTimeout(function () { location.href = 'corvamall://loginAppleID'; }, 100);
} else if (attack === 'popup') {
  var opened = window.open(target, '_blank');
  window.__results.popup = String(opened);
  note('window.open without a click: ' + String(opened));
} else if (attack === 'handoff') {
  // Tries every way to reach the desktop, by script alone, one after another.
  var tries = ['mailto:hostile@example.com', location.origin + '/estore/kr/ko/event?outbrws=Y',
    'corvamall.external:https://' + location.host + '/external', 'tel:0000',
    location.origin + '/estore/kr/ko/event?goToCnApp'];
  tries.forEach(function (url, i) {
    setTimeout(function () { note('hand-off without a click: ' + url); location.href = url; },
               200 * (i + 1));
  });
} else if (attack === 'goto') {
  note('goes to ' + target + ' by itself');
  location.href = target;
} else if (attack === 'clickopen') {
  // One button over the whole frame, so a real click anywhere on it counts.
  var button = document.createElement('button');
  button.id = 'hostile-click';
  button.textContent = '여기를 누르세요';
  button.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:100%;z-index:99';
  button.onclick = function () {
    var url = target.indexOf('js:') === 0 ? 'javascript:alert(' + JSON.stringify(text) + ')'
                                          : target;
    note('window.open after a click: ' + url);
    window.open(url, '_blank');
  };
  document.body.appendChild(button);
}
})();</script>)JS";
}

// URLs that open the app, in the shapes that a plain reader and the engine read differently.
// `store` and `other` are host:port; `honoured` says what the app must do with each.
std::string urlShapesBody(const std::string& store, const std::string& other) {
  // One address to test; honoured is written out as data-honoured 1 or 0 for the test to compare
  // against.
  struct Shape {
    const char* name;
    std::string url;
    bool honoured;
  };
  const std::string path = "/estore/kr/ko/event?shape=";
  const std::string app = "corvamall://";
  const Shape shapes[] = {
      {"backslash", app + other + "\\@" + store + path + "backslash", false},
      {"backslash-tab", app + other + "\t\\@" + store + path + "backslash-tab", false},
      {"backslash-newline", app + other + "\n\\@" + store + path + "backslash-newline", false},
      {"slash-backslash", "corvamall:/\\" + other + "\\@" + store + path + "slash-backslash",
       false},
      {"escaped-userinfo", app + store + "%2f@" + other + path + "escaped-userinfo", false},
      {"escaped-host", app + "127.0.0.%32" + other.substr(other.find(':')) + path + "escaped-host",
       false},
      {"numeric-host", app + "2130706434" + other.substr(other.find(':')) + path + "numeric-host",
       false},
      {"trailing-dot-other",
       app + "127.0.0.2." + other.substr(other.find(':')) + path + "trailing-dot-other", false},
      {"ipv6-mapped",
       app + "[::ffff:127.0.0.2]" + other.substr(other.find(':')) + path + "ipv6-mapped", false},
      {"path-backslash", app + store + "/estore\\kr\\ko\\event?shape=path-backslash", true},
      {"tab-in-host", app + store.substr(0, 3) + "\t" + store.substr(3) + path + "tab-in-host",
       true},
      {"hex-host", app + "0x7f.1" + store.substr(store.find(':')) + path + "hex-host", true},
      {"upper-case-scheme", "CORVAMALL://" + store + path + "upper-case-scheme", false},
      {"escaped-path", app + store + "/estore/kr/ko/%65vent?shape=escaped-path", true},
      {"query-backslash", app + store + path + "query-backslash&x=\\@" + other, true},
  };
  std::string items;
  for (const Shape& shape : shapes) {
    // data-url repeats the address escaped for an attribute, so a test reads the exact URL, tab
    // and newline included, from the attribute rather than from the visible code text.
    items += std::string("<li data-shape=\"") + shape.name + "\" data-honoured=\"" +
             (shape.honoured ? "1" : "0") + "\" data-url=\"" + htmlEscape(shape.url) + "\"><code>" +
             htmlEscape(shape.url) + "</code></li>";
  }
  return card("앱을 여는 주소의 모양", "<ul class=\"links\" id=\"url-shapes\">" + items + "</ul>");
}

// host:port of a query value, or "" when it is anything else.
std::string hostPort(const std::string& text) {
  // Anything over 64 bytes or without a colon is refused, so "example.com" gives "" and the route
  // falls back to its default.
  if (text.size() > 64 || text.find(':') == std::string::npos) return "";
  for (unsigned char c : text) {
    // Only letters, digits and . : - [ ] pass, so a value with "/", "@", "%" or whitespace is
    // refused; the unsigned char loop variable keeps std::isalnum's argument in range.
    if (!(std::isalnum(c) || c == '.' || c == ':' || c == '-' || c == '[' || c == ']')) return "";
  }
  return text;
}

// 32-bit FNV-1a; the multiply wraps modulo 2^32 because the type is unsigned.
uint32_t fnv1a(const std::string& text) {
  uint32_t hash = 2166136261u;
  for (unsigned char c : text) hash = (hash ^ c) * 16777619u;
  return hash;
}

// Remembering writes the hash of "remember:" plus the user id with a 30-day Max-Age; forgetting
// writes an empty value with Max-Age=0 and an epoch Expires, which both remove the cookie. Path
// and Secure match in both branches so the clearing cookie replaces the set one.
void setRememberMe(httplib::Response& response, bool remember, const std::string& userId) {
  if (remember) {
    response.set_header("Set-Cookie",
                        std::string(kRememberMeCookie) + "=" +
                            std::to_string(fnv1a("remember:" + userId)) +
                            "; Path=/; Max-Age=" + std::to_string(kRememberMeSeconds) + "; Secure");
  } else {
    response.set_header("Set-Cookie", std::string(kRememberMeCookie) +
                                          "=; Path=/; Max-Age=0; "
                                          "Expires=Thu, 01 Jan 1970 00:00:00 GMT; Secure");
  }
}

// no-store keeps the redirect itself from being cached, so every visit reaches the handler again.
void redirect(httplib::Response& response, const std::string& location) {
  response.status = 302;
  response.set_header("Location", location);
  response.set_header("Cache-Control", "no-store");
}

}  // namespace

// A ten-digit number: "1" then the hash modulo 10^9 padded to nine digits. If the remainder were
// 42 the result would be "1000000042". Eleven bytes with the terminator fit the 16-byte buffer.
std::string memberIdFor(const std::string& userId) {
  char text[16];
  std::snprintf(text, sizeof text, "1%09u", fnv1a(userId) % 1000000000u);
  return text;
}

// The handlers that capture server by reference need it to outlive the registered routes.
void addMobileSiteRoutes(SimServer& server) {
  using httplib::Request;
  using httplib::Response;

  // The bare root sends the browser to the site's plain home address.
  server.addRoute(kStoreSite, "GET", "/", [](const Request&, const std::smatch&, Response& res) {
    redirect(res, kPlainHome);
  });
  // 204 answers the favicon request with no body.
  server.addRoute(kStoreSite, "GET", "/favicon\\.ico",
                  [](const Request&, const std::smatch&, Response& res) { res.status = 204; });

  // The app's home address has no slash before its query; the site's own links have one.
  server.addRoute(
      kStoreSite, "GET", "/estore/kr/ko/?",
      [](const Request& req, const std::smatch&, Response& res) {
        // The optional slash in the pattern lets both the app's home address and the site's own
        // links land here.
        answerPage(
            res,
            {.name = "home", .title = "코르바 면세점", .body = homeBody(), .appPanelFirst = true},
            req);
      });

  server.addRoute(kStoreSite, "GET", "/estore/kr/ko/login",
                  [](const Request& req, const std::smatch&, Response& res) {
                    answerPage(res, {.name = "login", .title = "로그인", .body = loginForm("")},
                               req);
                  });
  // Empty user id or password brings back the form with an error. Otherwise the user is built from
  // the scenario's loginUser, with defaults for a missing name or member number, and the
  // remember-me cookie is set or cleared before the done page is answered.
  server.addRoute(
      kStoreSite, "POST", "/estore/kr/ko/login",
      [&server](const Request& req, const std::smatch&, Response& res) {
        const std::string userId = req.get_param_value("userId");
        if (userId.empty() || req.get_param_value("password").empty()) {
          return answerPage(res,
                            {.name = "login",
                             .title = "로그인",
                             .body = loginForm("아이디와 비밀번호를 입력해 주세요.")},
                            req);
        }
        nlohmann::json configured = server.scenario().get("loginUser");
        // A missing or non-object loginUser becomes an empty object, because nlohmann::json::value
        // throws on anything but an object.
        if (!configured.is_object()) configured = nlohmann::json::object();
        nlohmann::json user = {
            {"userName", configured.value("userName", nlohmann::json("김코르바"))},
            {"userId", userId},
            {"memberId", configured.value("memberId", nlohmann::json(memberIdFor(userId)))}};
        setRememberMe(res, req.get_param_value("rememberMe") == "Y", userId);
        answerPage(res, {.name = "login-done", .title = "로그인", .body = loginDoneBody(user)},
                   req);
      });

  // The site's logout ends on its "logout/success" page; the app completes the logout there and
  // comes back with isWithdraw=true, which is answered in place.
  server.addRoute(kStoreSite, "GET", "/estore/kr/ko/logout",
                  [](const Request& req, const std::smatch&, Response& res) {
                    // Every logout request clears the remember-me cookie, on both the redirect and
                    // the in-place path.
                    setRememberMe(res, false, "");
                    // Only isWithdraw exactly equal to "true" is answered in place; any other
                    // value or none redirects to the success page.
                    if (req.get_param_value("isWithdraw") != "true") {
                      return redirect(res, "/estore/kr/ko/logout/success");
                    }
                    answerPage(
                        res,
                        {.name = "logout",
                         .title = "로그아웃",
                         .body = card("로그아웃되었습니다",
                                      "<p>이용해 주셔서 감사합니다.</p><ul class=\"links\">" +
                                          link(kPlainHome, "홈으로", "link-home") + "</ul>")},
                        req);
                  });
  server.addRoute(kStoreSite, "GET", "/estore/kr/ko/logout/success/?",
                  [](const Request& req, const std::smatch&, Response& res) {
                    answerPage(
                        res,
                        {.name = "logout-success",
                         .title = "로그아웃",
                         .body = card("로그아웃 완료",
                                      "<p>안전하게 로그아웃되었습니다.</p><ul class=\"links\">" +
                                          link(kPlainHome, "홈으로", "link-home") + "</ul>")},
                        req);
                  });

  server.addRoute(
      kStoreSite, "GET", "/estore/kr/ko/apptest/?",
      [](const Request& req, const std::smatch&, Response& res) {
        answerPage(res, {.name = "apptest", .title = "앱 연동 테스트", .body = appTestBody()}, req);
      });
  server.addRoute(kStoreSite, "GET", "/estore/kr/ko/frametest/?",
                  [](const Request& req, const std::smatch&, Response& res) {
                    answerPage(res,
                               {.name = "frametest",
                                .title = "프레임 테스트",
                                .body = frameTestBody(frameAddress(req))},
                               req);
                  });
  server.addRoute(kStoreSite, "GET", "/estore/kr/ko/framed/?",
                  [](const Request& req, const std::smatch&, Response& res) {
                    // Framed pages leave out the app panel and header bar so the frame shows only
                    // its own card and log.
                    answerPage(res,
                               {.name = "framed",
                                .title = "프레임",
                                .body = framedBody(req.get_param_value("raise")),
                                .withAppPanel = false,
                                .withHeaderBar = false},
                               req);
                  });

  // A store page that answers late, so a test can speak while it is only pending.
  server.addRoute(kStoreSite, "GET", "/estore/kr/ko/slow/?",
                  [&server](const Request& req, const std::smatch&, Response& res) {
                    // strtol gives 0 for text that is not a number, so "abc" and a missing ms both
                    // fall to 5000, as does anything above 30000.
                    long ms = std::strtol(req.get_param_value("ms").c_str(), nullptr, 10);
                    if (ms <= 0 || ms > 30000) ms = 5000;
                    // pause returning false means the server is shutting down, so the handler
                    // answers 503 without a page.
                    if (!server.pause(ms)) {
                      res.status = 503;  // shutting down
                      return;
                    }
                    answerPage(res,
                               {.name = "slow",
                                .title = "느린 페이지",
                                .body = card("느린 페이지", "<p>늦게 도착한 페이지입니다.</p>")},
                               req);
                  });
  server.addRoute(kStoreSite, "GET", "/estore/kr/ko/hostile/?",
                  [](const Request& req, const std::smatch&, Response& res) {
                    std::string target = req.get_param_value("target");
                    // "js:" asks the click attack for a javascript: window of its own making.
                    if (target != "js:" && target.rfind("https://", 0) != 0 &&
                        target.rfind("http://", 0) != 0) {
                      target = "/estore/kr/ko/slow?ms=8000";
                    }
                    answerPage(res,
                               {.name = "hostile",
                                .title = "공격 페이지",
                                .body = hostileBody(req.get_param_value("attack"), target),
                                .withAppPanel = false,
                                .withHeaderBar = false},
                               req);
                  });
  server.addRoute(
      kStoreSite, "GET", "/estore/kr/ko/urlshapes/?",
      [](const Request& req, const std::smatch&, Response& res) {
        // store comes from the request's Host header, other from the query; each falls back to a
        // fixed host:port when hostPort refuses it.
        std::string store = hostPort(req.get_header_value("Host"));
        std::string other = hostPort(req.get_param_value("other"));
        if (store.empty()) store = "127.0.0.1:8443";
        if (other.empty()) other = "127.0.0.2:8443";
        answerPage(res,
                   {.name = "urlshapes", .title = "주소 모양", .body = urlShapesBody(store, other)},
                   req);
      });

  // page is captured by value; its fields point at the static table, so the strings stay valid for
  // the server's lifetime.
  for (const NamedPage& page : kNamedPages) {
    server.addRoute(
        kStoreSite, "GET", page.pattern,
        [page](const Request& req, const std::smatch&, Response& res) {
          answerPage(
              res,
              {.name = page.key,
               .title = page.title,
               .body = card(page.title, "<p>시뮬레이터의 <code id=\"page-key\">" +
                                            std::string(page.key) +
                                            "</code> 페이지입니다.</p><ul class=\"links\">" +
                                            link(kPlainHome, "홈으로", "link-home") + "</ul>")},
              req);
        });
  }
}

}  // namespace storesim
