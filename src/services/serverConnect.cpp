/*
 * Sends form-encoded and JSON requests to server endpoints that `infos` names by key, collects
 * each answer in `receivedData`, and stores results in global_info.plist in the documents folder.
 * Every request goes through start(), which refuses a second one while a request is running and
 * may set `mode`. Its response callback does nothing once the connector is destroyed; otherwise it
 * runs didReceiveResponse, didReceiveData and connectionDidFinishLoading in that order. The
 * finishing step checks and trims the answer. In mode "uu", "1" records the device token; any
 * other non-empty text becomes the user id.
 */
#include "services/serverConnect.h"

#include <openssl/rand.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/localTime.h"
#include "platform/log.h"
#include "platform/url.h"
#include "services/globalInfo.h"
#include "services/globalObject.h"
#include "services/services.h"
#include "services/splashCache.h"

namespace corva {

CORVA_DEFINE_CLASS(serverConnect, UIViewController, "infos", "receivedData", "deviceTokens",
                   "userid", "mode")

namespace {

// Example: a 10,000-byte answer logs its first 4096 bytes followed by "… (10000 bytes)".
constexpr std::size_t kLogLimit = 4096;

// Answers can be anything; a log line keeps the first few kilobytes.
std::string forLog(const std::string& text) {
  if (text.size() <= kLogLimit) return text;
  return text.substr(0, kLogLimit) + "… (" + std::to_string(text.size()) + " bytes)";
}

// A version-4 identifier in upper-case canonical form.
std::string newUuidString() {
  unsigned char b[16];
  // RAND_bytes returns 1 on success. In the fallback, byte i takes the tick count shifted right by
  // i % 8 bits.
  if (RAND_bytes(b, sizeof b) != 1) {
    // Not expected; a time-seeded value still gives a well-formed identifier.
    auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    for (unsigned i = 0; i < sizeof b; ++i) b[i] = static_cast<unsigned char>(ticks >> (i % 8));
  }
  // Forces the version nibble to 4 and the top two variant bits to 10, the fixed bits of a
  // version-4 identifier.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  // 32 hex digits, 4 hyphens and the terminating null.
  char out[37];
  std::snprintf(out, sizeof out,
                "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return out;
}

std::string timeStamp() { return localTimeText(std::chrono::system_clock::now(), "%Y%m%d%H%M%S"); }

// Renames a damaged file to "<path>.corrupt-<time>[-n]", never over another file.
void moveAside(const std::string& path) {
  std::string base = path + ".corrupt-" + timeStamp();
  std::string target = base;
  std::error_code ec;
  // Tries the suffixes -1 through -999 while the name is taken.
  for (int n = 1; std::filesystem::exists(target, ec) && n < 1000; ++n) {
    target = base + "-" + std::to_string(n);
  }
  std::filesystem::rename(path, target, ec);
  // When the rename fails, the damaged file stays in place and only the error is logged.
  if (ec) {
    diag(">>>>>> %s - cannot move %s aside: %s", "serverConnect::loadGlobalInfo", path.c_str(),
         ec.message().c_str());
  } else {
    diag(">>>>>> %s - %s cannot be read; kept as %s", "serverConnect::loadGlobalInfo", path.c_str(),
         target.c_str());
  }
}

// Length of the UTF-8 sequence at `i`, or 0 when it is not a valid one.
std::size_t utf8SequenceLength(const std::string& s, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = at(i);
  if (c < 0x80) return 1;
  std::size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  // Lead bytes 0xC0, 0xC1 and 0xF5 and above are rejected outright. The lo/hi limits apply only to
  // the second byte. For example, E0 80 80 fails because 0x80 < 0xA0.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // past U+10FFFF
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is rejected before reading past it.
  if (i + n > s.size()) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (std::size_t k = 2; k < n; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return n;
}

// Decodes the code point of a valid sequence.
char32_t codePointAt(const std::string& s, std::size_t i, std::size_t n) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  if (n == 1) return at(i);
  // The mask keeps the payload bits of the lead byte: 5 bits for n = 2, 4 for 3, 3 for 4. Example:
  // C3 A9 gives (0xC3 & 0x1F) << 6 | 0x29 = 0xE9.
  char32_t cp = at(i) & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (at(i + k) & 0x3F);
  return cp;
}

bool isWhitespaceOrNewline(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

// An empty string is valid, since the loop never runs.
bool isValidUtf8(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = utf8SequenceLength(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string replacingInvalidUtf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = utf8SequenceLength(bytes, i);
    // Each bad byte is replaced on its own. A trailing E2 82, for example, becomes two U+FFFD,
    // because the continuation byte also fails as a lead.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(bytes, i, n);
      i += n;
    }
  }
  return out;
}

std::string trimWhitespaceAndNewlines(const std::string& text) {
  // Code points with their byte offsets; the text is valid UTF-8 here.
  std::size_t begin = 0, end = text.size();
  std::vector<std::pair<std::size_t, std::size_t>> points;  // offset, length
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = utf8SequenceLength(text, i);
    // A bad byte still counts as one code point, so the offsets stay within the text.
    if (n == 0) n = 1;
    points.emplace_back(i, n);
    i += n;
  }
  std::size_t first = 0;
  while (first < points.size() &&
         isWhitespaceOrNewline(codePointAt(text, points[first].first, points[first].second))) {
    ++first;
  }
  std::size_t last = points.size();
  while (last > first && isWhitespaceOrNewline(
                             codePointAt(text, points[last - 1].first, points[last - 1].second))) {
    --last;
  }
  // An empty or all-whitespace text answers "". The answer "\n 1 \r\n" trims to "1".
  if (first == last) return "";
  begin = points[first].first;
  end = points[last - 1].first + points[last - 1].second;
  return text.substr(begin, end - begin);
}

serverConnect::serverConnect() : infos(std::make_shared<globalInfo>()) {}

// A pending response callback holds `m_alive` only weakly and returns at once once it is gone or
// false, so it never touches a destroyed connector.
serverConnect::~serverConnect() { *m_alive = false; }

std::string serverConnect::globalInfoPath() {
  return Services::current().paths.documents() + "/global_info.plist";
}

Dict serverConnect::loadGlobalInfo() {
  std::string path = globalInfoPath();
  std::error_code ec;
  // A missing file is simply an empty dictionary and is left alone.
  if (!std::filesystem::exists(path, ec)) return {};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    // Unreadable is as bad as unparseable: keep it rather than write over it.
    moveAside(path);
    return {};
  }
  std::stringstream contents;
  contents << in.rdbuf();
  std::string error;
  auto parsed = parsePlist(contents.str(), &error);
  // The content must parse and have a dictionary at its root; anything else is moved aside, so the
  // next save starts a fresh file.
  if (parsed && parsed->dict()) return *parsed->dict();
  // The stream is closed before the rename.
  in.close();
  moveAside(path);
  return {};
}

bool serverConnect::saveGlobalInfo(const Dict& contents) {
  std::string xml = toXmlPlist(Value(contents));
  // The caller gets the write's success; connectionDidFinishLoading stops its two-step save when
  // this is false.
  return writePrivateFileAtomically(globalInfoPath(), Bytes(xml.begin(), xml.end()));
}

std::string serverConnect::formBody(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    // Values are repaired to valid UTF-8 before encoding; names go in unchanged.
    body += name + "=" + GlobalObject::urlEncoding(replacingInvalidUtf8(value));
  }
  return body;
}

std::string serverConnect::deviceInfoBody(const std::string& regId,
                                          const std::string& isPushReceive,
                                          const std::string& appVersion,
                                          const std::string& updateID,
                                          const std::string& updaterName) {
  // ordered_json keeps the keys in insertion order. The dump's replace mode swaps invalid UTF-8
  // for U+FFFD instead of throwing.
  nlohmann::ordered_json body;
  body["regId"] = regId;
  body["osId"] = "I";
  body["isPushReceive"] = isPushReceive;
  body["appVersion"] = appVersion;
  body["updaterID"] = updateID;
  body["updaterName"] = updaterName;
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

bool serverConnect::start(HttpRequest request, const char* fn,
                          const std::optional<std::string>& newMode) {
  if (m_loading) {
    // One buffer and one mode per connector: a second transfer would mix the answers.
    diag(">>>>>> %s - a request of this connector is still running; not sent", fn);
    return false;
  }
  // `mode` changes even when the URL check below then refuses the request; std::nullopt leaves it
  // as the last request set it.
  if (newMode) mode = newMode;
  HttpClient* http = Services::current().http;
  auto url = Url::parse(request.url);
  // Only an http or https URL with a host is sent.
  if (!http || !url || (url->scheme != "https" && url->scheme != "http") || url->host.empty()) {
    diag(">>>>>> %s - no connection for %s", fn, request.url.c_str());
    return false;
  }
  m_loading = true;
  std::weak_ptr<bool> alive = m_alive;
  http->send(request, [this, alive](HttpResponse response) {
    auto live = alive.lock();
    if (!live || !*live) return;
    // `m_loading` is cleared before the handlers run, so a handler can start the next request.
    m_loading = false;
    if (response.error) {
      didFailWithError(*response.error);
      return;
    }
    didReceiveResponse(response);
    if (!response.body.empty()) didReceiveData(response.body);
    connectionDidFinishLoading();
  });
  receivedData.clear();
  return true;
}

bool serverConnect::formRequest(const std::string& key, const std::string& body, const char* fn,
                                const std::optional<std::string>& newMode) {
  HttpRequest request;
  request.method = "POST";
  request.url = infos->url(key);
  // Content-Length is the byte count of the body.
  request.headers = {{"Content-Length", std::to_string(body.size())},
                     {"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = body;
  return start(std::move(request), fn, newMode);
}

void serverConnect::setDeviceInfosWithRegId(const std::string& regId, const std::string& memberIID,
                                            const std::string& isPushReceive,
                                            const std::string& appVersion,
                                            const std::string& updateID,
                                            const std::string& updaterName) {
  (void)memberIID;  // not part of the body
  std::string body = deviceInfoBody(regId, isPushReceive, appVersion, updateID, updaterName);
  // The logged copy carries the redacted `regId`; only the body that is sent has the real one.
  diag("post === :%s",
       deviceInfoBody(redact(regId), isPushReceive, appVersion, updateID, updaterName).c_str());
  HttpRequest request;
  request.method = "POST";
  request.url = infos->url("deviceinfos");
  request.headers = {{"Content-Type", "application/json"}};
  request.body = body;
  start(std::move(request), "serverConnect::setDeviceInfosWithRegId", std::nullopt);
}

void serverConnect::setUidConnect(const std::optional<std::string>& token,
                                  const std::string& appversion, const std::string& pushRecvYn) {
  if (!token) return;
  std::string body = formBody({{"uuid", *token},
                               {"osCode", "102"},
                               {"appVersion", appversion},
                               {"pushRecvYn", pushRecvYn}});
  // `deviceTokens` is set only when the request actually started, because a "1" answer in mode
  // "uu" saves it as "uid".
  if (formRequest("uid", body, "serverConnect::setUidConnect", "uu")) deviceTokens = token;
}

void serverConnect::setUseridConnect(const std::optional<std::string>& token,
                                     const std::optional<std::string>& userids,
                                     const std::string& appversion, const std::string& pushRecvYn) {
  // The texts "null" and "(null)" count as no token; an empty user id or "0" counts as none.
  if (!token || *token == "null" || *token == "(null)") return;
  if (!userids || userids->empty() || *userids == "0") return;
  std::string body = formBody({{"uuid", *token},
                               {"memId", *userids},
                               {"osCode", "102"},
                               {"appVersion", appversion},
                               {"pushRecvYn", pushRecvYn}});
  if (formRequest("uid", body, "serverConnect::setUseridConnect", "uu")) {
    deviceTokens = token;
    userid = userids;
  }
}

void serverConnect::getUserIdConnect() {
  std::string version = Services::current().bundle.string("CFBundleShortVersionString");
  // Every call sends a new random identifier. In mode "getuserid", the answer text becomes
  // `userid`.
  std::string body = formBody(
      {{"uuid", newUuidString()}, {"osCode", "102"}, {"appVersion", version}, {"pushRecvYn", "Y"}});
  formRequest("getuserid", body, "serverConnect::getUserIdConnect", "getuserid");
}

void serverConnect::getLoginCheckWithUserID(const std::string& userId, const std::string& dgType,
                                            const std::string& device) {
  diag("userId :%s", userId.c_str());
  diag("dgType :%s", dgType.c_str());
  diag("device :%s", device.c_str());
  std::string body = formBody({{"userId", userId}, {"dgType", dgType}, {"device", device}});
  formRequest("loginCheck", body, "serverConnect::getLoginCheckWithUserID", std::nullopt);
}

void serverConnect::getAuth(const std::string& dgUuid, const std::string& enc) {
  diag("xmlUrl :%s", infos->url("auth").c_str());
  std::string body =
      formBody({{"dgUuid", dgUuid}, {"enc", enc}, {"dgType", "OSD"}, {"loginType", "Auto"}});
  formRequest("auth", body, "serverConnect::getAuth", std::nullopt);
}

void serverConnect::didReceiveResponse(const HttpResponse& response) {
  (void)response;  // the status is not examined: an error page is an answer like any other
  receivedData.clear();
}

void serverConnect::didReceiveData(const std::string& piece) {
  diag("receivedData receivedData : %s", forLog(piece).c_str());
  receivedData += piece;
}

void serverConnect::didFailWithError(const std::string& error) { diag("Error: %s", error.c_str()); }

void serverConnect::connectionDidFinishLoading() {
  diag("receivedData receivedData : %s", forLog(receivedData).c_str());
  bool valid = isValidUtf8(receivedData);
  std::string text = valid ? trimWhitespaceAndNewlines(receivedData) : std::string();
  diag("data =======:%s", valid ? forLog(text).c_str() : "(null)");

  // In mode "uu", the answer "1" saves "uid", then saves again with "uid_in" set to "no". If the
  // first save fails, the second is skipped.
  if (valid && text == "1" && mode == "uu") {
    Dict info = loadGlobalInfo();
    // With no recorded token, nothing is saved, and this "1" is not taken as a user id either.
    if (!deviceTokens) return;
    info["uid"] = *deviceTokens;
    if (!saveGlobalInfo(info)) return;
    info["uid_in"] = "no";
    saveGlobalInfo(info);
    return;
  }
  // An answer that is not valid UTF-8, or is empty after trimming, changes nothing. Any other
  // text, including "1" outside mode "uu", replaces `userid` and is saved.
  if (!valid || text.empty()) return;
  userid = text;
  Dict info = loadGlobalInfo();
  info["userid"] = text;
  saveGlobalInfo(info);
}

}  // namespace corva
