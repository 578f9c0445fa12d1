/*
 * Builds the simulated mobile site's HTML pages. renderPage() wraps a Page's body in a shared
 * document with inline style and script, an optional header bar and an optional panel of the app's
 * headers and cookies. It then appends the request's details as JSON for the page script to read.
 * The inline script defines the page functions the app calls, records and lists every call, and
 * rereads document.cookie once a second for ten seconds to fill the cookie cells. htmlEscape()
 * protects text placed in markup, and jsonForScript() protects JSON placed inside a script
 * element.
 */
#include "siteAssets.h"

#include <array>

namespace storesim {
namespace {

// Inlined into every page's style element. The overlay, popup and notice classes are the ones the
// script's consent dialog and notices create at run time.
const char* const kStyle = R"CSS(
*{box-sizing:border-box}
html{-webkit-text-size-adjust:100%}
body{margin:0;font-family:"NanumSquare","NanumGothic","Noto Sans KR",sans-serif;font-size:15px;
  line-height:1.5;color:#222;background:#f4f2ef;word-break:keep-all}
a{color:#8b2d5c}
code{word-break:break-all}
.bar{position:sticky;top:0;z-index:5;display:flex;align-items:center;justify-content:space-between;
  height:52px;padding:0 16px;background:#1f1b2d;color:#fff}
.bar .logo{color:#fff;font-weight:800;font-size:18px;text-decoration:none;letter-spacing:-.3px}
.bar .logo small{font-weight:400;font-size:11px;opacity:.7;margin-left:6px}
.bar nav a{color:#fff;font-size:13px;margin-left:12px;text-decoration:none;opacity:.9}
main{max-width:480px;margin:0 auto;padding:16px}
h1{font-size:20px;margin:4px 0 12px}
h2{font-size:16px;margin:0 0 8px}
.card{background:#fff;border-radius:12px;padding:14px 16px;margin:0 0 14px;
  box-shadow:0 1px 3px rgba(0,0,0,.08)}
.muted{color:#777;font-size:13px}
dl.kv{display:grid;grid-template-columns:auto 1fr;gap:4px 12px;margin:0;font-size:13px}
dl.kv dt{color:#555;font-family:"NanumGothicCoding",monospace}
dl.kv dd{margin:0;font-family:"NanumGothicCoding",monospace;word-break:break-all}
dl.kv dd.missing{color:#c0392b}
ul.links{list-style:none;margin:0;padding:0}
ul.links li{border-top:1px solid #eee}
ul.links li:first-child{border-top:0}
ul.links a,ul.links button{display:block;width:100%;padding:11px 2px;text-align:left;background:none;
  border:0;font:inherit;color:#8b2d5c;text-decoration:none;cursor:pointer}
ul.links code{display:block;color:#888;font-size:11px;word-break:break-all}
.btn{display:block;width:100%;height:46px;border:0;border-radius:8px;background:#8b2d5c;color:#fff;
  font:inherit;font-weight:700;cursor:pointer}
.btn.light{background:#eee;color:#333}
form label{display:block;margin:0 0 10px;font-size:13px;color:#555}
form input[type=text],form input[type=password]{display:block;width:100%;height:44px;margin-top:4px;
  padding:0 12px;border:1px solid #ccc;border-radius:8px;font:inherit}
form label.check{display:flex;align-items:center;gap:8px;font-size:14px;color:#222}
.error{color:#c0392b;font-size:13px}
.result{font-family:"NanumGothicCoding",monospace;font-size:13px;background:#f7f7f7;
  border-radius:6px;padding:6px 8px;min-height:1.5em;word-break:break-all}
#call-log ol{margin:0;padding-left:20px;font-family:"NanumGothicCoding",monospace;font-size:12px;
  word-break:break-all}
.overlay{position:fixed;inset:0;z-index:20;display:flex;align-items:center;justify-content:center;
  background:rgba(0,0,0,.45);padding:24px}
.popup{width:100%;max-width:320px;background:#fff;border-radius:14px;overflow:hidden;text-align:center}
.popup h2{margin:22px 16px 8px;font-size:17px}
.popup p{margin:0 18px 20px;font-size:14px;color:#444;white-space:pre-line}
.popup .buttons{display:flex;border-top:1px solid #e5e5e5}
.popup .buttons button{flex:1;height:48px;border:0;background:#fff;font:inherit;cursor:pointer}
.popup .buttons button+button{border-left:1px solid #e5e5e5;color:#8b2d5c;font-weight:700}
.notice{position:fixed;left:16px;right:16px;bottom:20px;z-index:15;background:#1f1b2d;color:#fff;
  border-radius:10px;padding:12px 14px;font-size:13px;word-break:break-all}
iframe.framed{width:100%;height:260px;border:2px dashed #8b2d5c;border-radius:8px;background:#fff}
)CSS";

// The page functions that the app calls, defined before the body so that a call made as soon
// as the load has finished always finds them. Every call is kept in window.__calls and listed
// on the page; answers the page got from dialogs are kept in window.__results.
const char* const kScript = R"JS(
(function () {
  'use strict';
  window.__calls = [];
  window.__results = {};

  function whenReady(f) {
    if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', f);
    else f();
  }
  function describe(value) {
    try { return value === undefined ? 'undefined' : JSON.stringify(value); }
    catch (e) { return String(value); }
  }
  function record(name, args) {
    var entry = { fn: name, args: Array.prototype.slice.call(args), at: Date.now() };
    window.__calls.push(entry);
    whenReady(function () {
      var list = document.getElementById('call-log-list');
      if (!list) return;
      var item = document.createElement('li');
      item.textContent = name + '(' + entry.args.map(describe).join(', ') + ')';
      list.appendChild(item);
      document.getElementById('call-log').hidden = false;
    });
    return entry;
  }
  function notice(text) {
    var box = document.getElementById('app-notice');
    if (!box) {
      box = document.createElement('div');
      box.id = 'app-notice';
      box.className = 'notice';
      document.body.appendChild(box);
      box.addEventListener('click', function () { box.remove(); });
    }
    box.textContent = text;
  }
  window.__notice = notice;

  function showConsentPopup() {
    if (document.getElementById('push-consent')) return;
    var overlay = document.createElement('div');
    overlay.id = 'push-consent';
    overlay.className = 'overlay';
    var popup = document.createElement('div');
    popup.className = 'popup';
    var title = document.createElement('h2');
    title.textContent = '앱 푸시 알림 수신 동의';
    var text = document.createElement('p');
    text.textContent = '코르바 면세점의 쿠폰, 할인, 이벤트 소식을\n앱 푸시 알림으로 받아보시겠어요?\n' +
        '수신 동의는 앱 설정에서 언제든지 바꿀 수 있습니다.';
    var buttons = document.createElement('div');
    buttons.className = 'buttons';
    [['push-consent-no', '동의 안함', false], ['push-consent-yes', '동의', true]].forEach(function (b) {
      var button = document.createElement('button');
      button.id = b[0];
      button.type = 'button';
      button.textContent = b[1];
      button.addEventListener('click', function () { answerConsent(b[2]); });
      buttons.appendChild(button);
    });
    popup.append(title, text, buttons);
    overlay.appendChild(popup);
    document.body.appendChild(overlay);
  }
  function answerConsent(agreed) {
    var overlay = document.getElementById('push-consent');
    if (overlay) overlay.remove();
    window.__results.pushConsent = agreed ? 'Y' : 'N';
    // The app reads these alert texts as the customer's answer.
    alert(agreed ? 'pushpia.PushOk' : 'pushpia.PushCancel');
  }
  window.__answerConsent = answerConsent;

  window.pushConfirmPopupCall = function () {
    record('pushConfirmPopupCall', arguments);
    whenReady(showConsentPopup);
  };
  window.appConnection = {
    appleIDLogin: function () {
      record('appConnection.appleIDLogin', arguments);
      var args = Array.prototype.slice.call(arguments);
      window.__results.appleIDLogin = args;
      whenReady(function () {
        var shown = document.getElementById('apple-login-result');
        if (shown) shown.textContent = args.map(function (a) { return JSON.stringify(a); }).join(', ');
      });
      whenReady(function () { notice('Apple 로그인 결과: ' + args.map(describe).join(', ')); });
    }
  };
  window.appBtnCall = function () {
    record('appBtnCall', arguments);
    var args = Array.prototype.slice.call(arguments);
    whenReady(function () { notice('앱 버튼 호출: appBtnCall(' + args.map(describe).join(', ') + ')'); });
  };

  window.__cookies = function () {
    var out = {};
    document.cookie.split(';').forEach(function (part) {
      var at = part.indexOf('=');
      if (at < 0) return;
      var name = part.slice(0, at).trim(), value = part.slice(at + 1).trim();
      try { value = decodeURIComponent(value); } catch (e) {}
      out[name] = value;
    });
    return out;
  };
  // The app plants its cookies while the first page loads: look again for a few seconds.
  function showCookies() {
    var cookies = window.__cookies();
    document.querySelectorAll('[data-cookie]').forEach(function (cell) {
      var name = cell.getAttribute('data-cookie');
      var known = Object.prototype.hasOwnProperty.call(cookies, name);
      cell.textContent = known ? cookies[name] : '(없음)';
      cell.classList.toggle('missing', !known);
    });
  }
  whenReady(function () {
    var data = document.getElementById('request-data');
    window.__request = data ? JSON.parse(data.textContent) : null;
    showCookies();
    var left = 10;
    var timer = setInterval(function () {
      showCookies();
      if (--left <= 0) clearInterval(timer);
    }, 1000);
  });
})();
)JS";

// What the app hands a page: three request headers and five cookies (plus the remember-me
// cookie of the site's login).
constexpr std::array<const char*, 3> kAppHeaders = {"isAppConnect", "lastAppVersion", "osName"};
// The first three names repeat kAppHeaders, so the panel shows those values both as request
// headers and as cookies the page can read.
constexpr std::array<const char*, 6> kAppCookies = {
    "isAppConnect", "lastAppVersion", "osName", "appleLogin", "iOSVersion", "corvadinKRRM"};

// Links to the store's home, cart, my-page and app-test paths; renderPage() includes it only when
// the page asks for it.
const char* const kHeaderBar =
    "<header class=\"bar\"><a class=\"logo\" href=\"/estore/kr/ko/?uiel=Mobile\">"
    "코르바 면세점<small>CORVA</small></a><nav><a href=\"/estore/kr/ko/cart\">장바구니</a>"
    "<a href=\"/estore/kr/ko/mycorva/main\">마이</a><a href=\"/estore/kr/ko/apptest\">앱 테스트</a>"
    "</nav></header>";

std::string appPanel(const httplib::Request& request) {
  // Header values are written here on the server from this request. Cookie cells start as an
  // ellipsis and are filled by the script from document.cookie, which also catches cookies the app
  // sets after this request was sent.
  std::string html =
      "<section class=\"card\" id=\"app-panel\"><h2>앱이 건넨 정보</h2>"
      "<p class=\"muted\">이 페이지 요청의 앱 헤더</p><dl class=\"kv\" id=\"app-headers\">";
  for (const char* name : kAppHeaders) {
    // An absent header gets a placeholder and the missing class, so it shows in red instead of as
    // an empty cell.
    const bool present = request.has_header(name);
    html += "<dt>" + std::string(name) + "</dt><dd id=\"header-" + name + "\"" +
            (present ? "" : " class=\"missing\"") + ">" +
            (present ? htmlEscape(request.get_header_value(name)) : "(없음)") + "</dd>";
  }
  html +=
      "</dl><p class=\"muted\">페이지에서 읽은 쿠키 (document.cookie)</p>"
      "<dl class=\"kv\" id=\"app-cookies\">";
  for (const char* name : kAppCookies) {
    // The id lets tests find a cell, and data-cookie is the attribute the script's showCookies()
    // looks for.
    html += "<dt>" + std::string(name) + "</dt><dd id=\"cookie-" + name + "\" data-cookie=\"" +
            name + "\">…</dd>";
  }
  html += "</dl></section>";
  return html;
}

nlohmann::json requestData(const httplib::Request& request) {
  // Only headers that are present are copied, so an absent header is left out of the object
  // instead of appearing as an empty string.
  nlohmann::json headers = nlohmann::json::object();
  for (const char* name : kAppHeaders) {
    if (request.has_header(name)) headers[name] = request.get_header_value(name);
  }
  // The query is everything after the first '?' in the target; for example, "/x?a=1&b=2" gives
  // "a=1&b=2", and a target with no '?' gives "".
  return {{"path", request.path},
          {"query", request.target.find('?') == std::string::npos
                        ? ""
                        : request.target.substr(request.target.find('?') + 1)},
          {"method", request.method},
          {"headers", headers},
          {"cookieHeader", request.get_header_value("Cookie")}};
}

}  // namespace

// Replaces the five characters that could close an attribute, whether double- or single-quoted, or
// open markup; every other byte, UTF-8 included, passes through unchanged. For example, a "b"
// becomes a &quot;b&quot;.
std::string htmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string jsonForScript(const nlohmann::json& value) {
  // ensure_ascii is false, so non-ASCII text stays as raw UTF-8 bytes, and the loop below has to
  // find the two separator sequences by their bytes.
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (text.compare(i, 3, "\xe2\x80\xa8") == 0 || text.compare(i, 3, "\xe2\x80\xa9") == 0) {
      // The third byte distinguishes the two sequences. The loop's own ++i plus the 2 added here
      // skip all three bytes.
      out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string renderPage(const Page& page, const httplib::Request& request) {
  // The panel is built once and placed before or after the body, depending on appPanelFirst.
  const std::string panel = page.withAppPanel ? appPanel(request) : "";
  // The script sits in head so its page functions exist before the body is parsed. request-data
  // comes last so the script's ready handler can parse it. Title and name are escaped, but
  // page.body is inserted as given and must already be markup.
  std::string html =
      "<!doctype html>\n<html lang=\"ko\"><head><meta charset=\"utf-8\">"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
      "<title>" +
      htmlEscape(page.title) + " | 코르바 면세점</title><style>" + kStyle + "</style><script>" +
      kScript + "</script></head>\n<body data-page=\"" + htmlEscape(page.name) + "\">" +
      (page.withHeaderBar ? kHeaderBar : "") + "\n<main><h1>" + htmlEscape(page.title) + "</h1>" +
      (page.appPanelFirst ? panel : "") + page.body + (page.appPanelFirst ? "" : panel) +
      "<section class=\"card\" id=\"call-log\" hidden><h2>앱이 부른 페이지 함수</h2>"
      "<ol id=\"call-log-list\"></ol></section></main>\n"
      "<script type=\"application/json\" id=\"request-data\">" +
      jsonForScript(requestData(request)) + "</script></body></html>\n";
  return html;
}

void answerPage(httplib::Response& response, const Page& page, const httplib::Request& request) {
  // no-store makes every visit fetch the page again, so the panel shows the headers of the latest
  // request and not a cached copy.
  response.set_header("Cache-Control", "no-store");
  response.set_content(renderPage(page, request), "text/html; charset=utf-8");
}

}  // namespace storesim
