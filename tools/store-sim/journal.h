// Every request the simulator received, oldest first, for tests to read back.
#pragma once
#include <httplib.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

namespace storesim {

class Journal {
 public:
  // Oldest entries go first once this many are held, so a long session stays bounded.
  static constexpr std::size_t kMaxEntries = 10000;

  // `scheme` is "https" for the store server, "http" for the beacon service.
  void record(const httplib::Request& request, const std::string& scheme);
  nlohmann::json entries() const;
  void clear();

  // One journal entry: method, path, query, headers, cookies, body, scheme.
  static nlohmann::json entryFor(const httplib::Request& request, const std::string& scheme);

 private:
  mutable std::mutex mutex_;
  std::deque<nlohmann::json> entries_;
};

// Cookie header text ("a=1; b=2") to an object; later duplicates win.
nlohmann::json parseCookies(const std::string& header);

}  // namespace storesim
