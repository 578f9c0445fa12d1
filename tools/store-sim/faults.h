// Faults that tests put on a path: a status, a body, a delay, a dropped connection.
#pragma once
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace storesim {

struct Fault {
  std::string path;
  std::optional<int> status;        // answer with this status instead of the route
  std::optional<std::string> body;  // answer with this body instead of the route
  std::string contentType = "application/json";
  std::map<std::string, std::string> headers;  // extra answer headers
  long delayMs = 0;                            // wait this long first
  bool drop = false;                           // close the connection without answering
  std::optional<long> times;                   // apply to this many requests, then forget it

  // Whether the fault writes the answer itself (the route is not run).
  bool answers() const { return status.has_value() || body.has_value(); }
};

// Parses one fault object; on failure returns nothing and sets `error`.
std::optional<Fault> parseFault(const nlohmann::json& object, std::string& error);

class Faults {
 public:
  // A new fault on a path replaces the one that was there.
  void set(Fault fault);
  void clear();
  // The fault for `path` (exact match, no query), counting one use of it.
  std::optional<Fault> take(const std::string& path);
  nlohmann::json list() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, Fault> faults_;
};

}  // namespace storesim
