// A client of the app's automation socket (--automation): one JSON request per line, one
// answer per line. Blocking, with deadlines; for tests and benchmarks.
#pragma once
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace corva::test {

class AutomationClient {
 public:
  AutomationClient() = default;
  ~AutomationClient();
  AutomationClient(const AutomationClient&) = delete;
  AutomationClient& operator=(const AutomationClient&) = delete;

  // One attempt; whether the socket at `path` took the connection.
  bool connect(const std::string& path);
  // One request, one answer. Absent when the socket closed or the deadline passed.
  std::optional<nlohmann::json> send(const nlohmann::json& request,
                                     std::chrono::milliseconds timeout);

 private:
  int m_fd = -1;
  std::string m_buffer;
};

}  // namespace corva::test
