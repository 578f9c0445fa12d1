/*
 * Runs the app version gate. checkVersionWithCompletion GETs the getAppVersion address, decide
 * reads the answer on a background thread, and on the main queue the manager either shows the
 * force-update alert or calls completion(true). Every failure, from a missing address to a
 * malformed answer, lets the start go on, and completion is never called with false here.
 * isForceUpdateRequired needs the installed version to be older in its first three numeric parts
 * and the local start of updateStartDate to have passed. The shared instance is created lazily
 * under a mutex and can be reset.
 */
#include "startup/versionManager.h"

#include <cctype>
#include <ctime>
#include <mutex>
#include <vector>

#include "platform/log.h"
#include "platform/url.h"
#include "services/backgroundWork.h"
#include "services/globalInfo.h"
#include "services/services.h"
#include "startup/jsonValues.h"

namespace corva {

CORVA_DEFINE_CLASS(ForceUpdateButton, UIButton, "storeUrl")

namespace {

constexpr auto kRequestTimeout = std::chrono::seconds(10);
// The answer is a few members; anything far larger is not the store's answer.
constexpr size_t kMaxAnswerBytes = 1 << 20;

std::mutex g_instanceLock;
std::unique_ptr<VersionManager> g_instance;

// Empty pieces are kept: "1.2." gives "1", "2" and "", and "" gives one empty piece.
std::vector<std::string> splitAtDots(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts;
}

bool allDigits(const std::string& s, size_t minLength, size_t maxLength) {
  if (s.size() < minLength || s.size() > maxLength) return false;
  for (char c : s) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// 2000 is a leap year; 1900 is not.
bool isLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// month must be in 1 to 12. startOfDay checks this before calling, through short-circuit order.
int daysInMonth(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

}  // namespace

// The returned pointer stays valid only until resetSharedInstance destroys the instance.
VersionManager* VersionManager::sharedInstance() {
  std::lock_guard<std::mutex> lock(g_instanceLock);
  if (!g_instance) g_instance = std::make_unique<VersionManager>();
  return g_instance.get();
}

void VersionManager::resetSharedInstance() {
  std::lock_guard<std::mutex> lock(g_instanceLock);
  g_instance.reset();
}

VersionManager::VersionManager() : m_info(std::make_shared<globalInfo>()) {}

VersionManager::~VersionManager() = default;

void VersionManager::checkVersionWithCompletion(std::function<void(bool)> completion) {
  // A null info or an empty address skips the check. Like an unusable address, it calls completion
  // synchronously inside this call, while the no-client case posts it.
  std::string base = m_info ? m_info->url("getAppVersion") : "";
  if (base.empty()) {
    diag("[VersionManager] no getAppVersion address; going on");
    if (completion) completion(true);
    return;
  }
  std::string address = base + "?ncode=01&pcode=02";
  auto parsed = Url::parse(address);
  if (!parsed || !namesHostPlainly(address)) {
    diag("[VersionManager] invalid address %s; going on", address.c_str());
    if (completion) completion(true);
    return;
  }

  Services& services = Services::current();
  MainQueue* queue = services.queue;
  if (!services.http) {
    diag("[VersionManager] no HTTP client; going on");
    queue->post([completion] {
      if (completion) completion(true);
    });
    return;
  }

  HttpRequest request;
  request.method = "GET";
  request.url = address;
  request.timeout = kRequestTimeout;
  request.maxBodyBytes = kMaxAnswerBytes;
  // The installed version and the clock are taken here on the calling thread and captured, so the
  // later threads do not read them from Services.
  std::string installed = services.bundle.string("CFBundleShortVersionString");
  Clock* clock = services.clock;
  services.http->send(request, [queue, clock, installed, completion](HttpResponse response) {
    // The time is taken when the response arrives, from the services clock when one is set.
    auto now = clock ? clock->now() : std::chrono::system_clock::now();
    // The answer is read and decided off the main thread; only the outcome comes back.
    runInBackground([queue, now, installed, completion, response = std::move(response)] {
      std::optional<VersionCheckOutcome> outcome = decide(response, installed, now);
      queue->post([outcome, completion] {
        // On a forced update, completion is not called, so the start stops at the alert.
        if (outcome && outcome->forceUpdate) {
          VersionManager::sharedInstance()->showForceUpdateAlertWithStoreUrl(outcome->storeUrl);
          return;
        }
        if (completion) completion(true);
      });
    });
  });
}

// An absent result means "go on". Unlike the splash answer, the code must equal 200 as a full long
// long; "200" and 200.5 still pass.
std::optional<VersionCheckOutcome> VersionManager::decide(
    const HttpResponse& response, const std::string& installedVersion,
    std::chrono::system_clock::time_point now) {
  if (response.error) {
    diag("[VersionManager] request failed: %s; going on", response.error->c_str());
    return std::nullopt;
  }
  if (response.status != 200) {
    diag("[VersionManager] status %d; going on", response.status);
    return std::nullopt;
  }
  if (response.body.size() > kMaxAnswerBytes) {
    diag("[VersionManager] answer of %zu bytes is too large; going on", response.body.size());
    return std::nullopt;
  }
  nlohmann::json answer = nlohmann::json::parse(response.body, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) {
    diag("[VersionManager] answer is not a JSON object; going on");
    return std::nullopt;
  }
  const nlohmann::json* code = jsonMember(answer, "code");
  std::optional<long long> codeValue = code ? jsonIntegerValue(*code) : std::nullopt;
  if (!codeValue || *codeValue != 200) {
    diag("[VersionManager] code %s; going on", code ? code->dump().c_str() : "(absent)");
    return std::nullopt;
  }
  const nlohmann::json* version = jsonMember(answer, "version");
  const nlohmann::json* startDate = jsonMember(answer, "updateStartDate");
  // The version and start date must be texts, while storeUrl is optional and stays empty when it
  // is missing or not a text.
  if (!version || !version->is_string() || !startDate || !startDate->is_string()) {
    diag("[VersionManager] version or updateStartDate missing or not a text; going on");
    return std::nullopt;
  }
  VersionCheckOutcome outcome;
  if (const nlohmann::json* store = jsonMember(answer, "storeUrl"); store && store->is_string()) {
    outcome.storeUrl = store->get<std::string>();
  }
  const std::string remote = version->get<std::string>();
  const std::string date = startDate->get<std::string>();
  diag("[VersionManager] installed %s, server %s, update start %s", installedVersion.c_str(),
       remote.c_str(), date.c_str());
  outcome.forceUpdate = isForceUpdateRequired(installedVersion, remote, date, now);
  return outcome;
}

// The same decision, with the current time taken from the services clock when one is set.
bool VersionManager::isForceUpdateRequiredWithLocal(const std::string& local,
                                                    const std::string& remote,
                                                    const std::string& forceStartDate) const {
  Clock* clock = Services::current().clock;
  return isForceUpdateRequired(local, remote, forceStartDate,
                               clock ? clock->now() : std::chrono::system_clock::now());
}

bool VersionManager::isForceUpdateRequired(const std::string& local, const std::string& remote,
                                           const std::string& forceStartDate,
                                           std::chrono::system_clock::time_point now) {
  const std::vector<std::string> installed = splitAtDots(local);
  const std::vector<std::string> server = splitAtDots(remote);
  bool older = false;
  // Only the first three parts count; a missing part is 0.
  for (size_t i = 0; i < 3; ++i) {
    long long a = i < installed.size() ? versionPartValue(installed[i]) : 0;
    long long b = i < server.size() ? versionPartValue(server[i]) : 0;
    if (a < b) {
      older = true;
      break;
    }
    if (a > b) return false;
  }
  // An equal or newer installed version never forces an update, whatever the date.
  if (!older) return false;
  auto start = startOfDay(forceStartDate);
  if (!start) {
    diag("[VersionManager] update start date \"%s\" does not parse; no forced update",
         forceStartDate.c_str());
    return false;
  }
  long long nowSeconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  // The update is forced from local midnight of the start date onward.
  return nowSeconds >= *start;
}

// Only the leading digits count: "3b" gives 3, while "b3" and "" give 0.
long long VersionManager::versionPartValue(const std::string& part) {
  size_t digits = 0;
  while (digits < part.size() && std::isdigit(static_cast<unsigned char>(part[digits]))) ++digits;
  return digits == 0 ? 0 : textIntegerValue(part.substr(0, digits));
}

std::optional<long long> VersionManager::startOfDay(const std::string& date) {
  // yyyy-MM-dd; a month or day may have one digit, as a date formatter reads them.
  size_t first = date.find('-');
  size_t second = first == std::string::npos ? std::string::npos : date.find('-', first + 1);
  // Fewer than two dashes fails here. A third dash lands in the day part and fails the digit
  // check.
  if (second == std::string::npos) return std::nullopt;
  std::string y = date.substr(0, first);
  std::string m = date.substr(first + 1, second - first - 1);
  std::string d = date.substr(second + 1);
  if (!allDigits(y, 4, 4) || !allDigits(m, 1, 2) || !allDigits(d, 1, 2)) return std::nullopt;
  // stoi cannot throw here, because every piece was checked to be digits.
  int year = std::stoi(y), month = std::stoi(m), day = std::stoi(d);
  // The day must fit its month, so February 29 parses only in leap years.
  if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) return std::nullopt;
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_isdst = -1;  // the zone's own rule for that day
  // mktime reads the fields as local time, so the result is that zone's midnight as epoch seconds.
  // -1 is treated as a failure.
  std::time_t midnight = std::mktime(&t);
  if (midnight == static_cast<std::time_t>(-1)) return std::nullopt;
  return static_cast<long long>(midnight);
}

// Keeps ASCII letters, digits and the listed characters, and writes every other byte as %XX in
// upper-case hex. A space becomes "%20", and the UTF-8 bytes C3 A9 become "%C3%A9".
std::string VersionManager::percentEncodeForQuery(const std::string& text) {
  static const char* kHex = "0123456789ABCDEF";
  static const std::string kAllowed = "-._~!$&'()*+,;=:@/?";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool keep =
        (c < 0x80 && std::isalnum(c)) || kAllowed.find(static_cast<char>(c)) != std::string::npos;
    if (keep && c != 0) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace corva
