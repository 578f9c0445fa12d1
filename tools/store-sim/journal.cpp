/*
 * Turns each request into a JSON entry and keeps the newest kMaxEntries of them in a mutex-guarded
 * deque. entryFor lowercases header names, folds repeated headers, leaves out httplib's pseudo
 * headers, joins every Cookie header before parsing it into an object, and takes the raw query
 * from the request target.
 */
#include "journal.h"

#include <algorithm>
#include <cctype>

namespace storesim {
namespace {

// Each char is cast to unsigned char because std::tolower is undefined for negative values.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Only spaces and tabs are trimmed, and an all-blank text gives an empty string.
std::string trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return text.substr(begin, end - begin + 1);
}

// httplib adds the peer and local addresses as pseudo headers; they were never sent.
bool isPseudoHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

}  // namespace

nlohmann::json parseCookies(const std::string& header) {
  nlohmann::json cookies = nlohmann::json::object();
  size_t start = 0;
  // `<=` lets the segment after the last ';' be read, or the whole header when there is no ';'.
  // For "a=1; b", only a is kept; "=x" is skipped because its '=' is at 0.
  while (start <= header.size()) {
    size_t end = header.find(';', start);
    if (end == std::string::npos) end = header.size();
    std::string pair = trim(header.substr(start, end - start));
    size_t eq = pair.find('=');
    if (eq != std::string::npos && eq > 0) {
      // Only the first '=' splits, so a value may contain '='; a repeated name overwrites the
      // earlier value.
      cookies[trim(pair.substr(0, eq))] = trim(pair.substr(eq + 1));
    }
    start = end + 1;
  }
  return cookies;
}

nlohmann::json Journal::entryFor(const httplib::Request& request, const std::string& scheme) {
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : request.headers) {
    if (isPseudoHeader(name)) continue;
    std::string key = lower(name);
    // Repeated headers fold into one value, as HTTP allows.
    if (headers.contains(key)) {
      // Two Accept headers with "a" and "b" become "a, b", in the order httplib stores them.
      headers[key] = headers[key].get<std::string>() + ", " + value;
    } else {
      headers[key] = value;
    }
  }
  std::string cookieHeader;
  for (const auto& [name, value] : request.headers) {
    if (lower(name) != "cookie") continue;
    // Cookie headers are joined with "; " rather than ", " so that parseCookies can still split
    // the result into pairs.
    cookieHeader += (cookieHeader.empty() ? "" : "; ") + value;
  }
  // The query is the raw text after the first '?' in the target, not decoded.
  size_t question = request.target.find('?');
  return {
      {"method", request.method},
      {"path", request.path},
      {"query", question == std::string::npos ? "" : request.target.substr(question + 1)},
      {"headers", headers},
      {"cookies", parseCookies(cookieHeader)},
      {"body", request.body},
      {"scheme", scheme},
  };
}

void Journal::record(const httplib::Request& request, const std::string& scheme) {
  // The entry is built before the lock is taken, so concurrent requests wait only for the push and
  // the trim.
  nlohmann::json entry = entryFor(request, scheme);
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
  while (entries_.size() > kMaxEntries) entries_.pop_front();
}

nlohmann::json Journal::entries() const {
  std::lock_guard lock(mutex_);
  nlohmann::json list = nlohmann::json::array();
  // Entries are copied under the lock, so the caller gets a snapshot that later requests cannot
  // change.
  for (const auto& entry : entries_) list.push_back(entry);
  return list;
}

void Journal::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

}  // namespace storesim
