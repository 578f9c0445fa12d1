#include "support/automationClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace corva::test {

AutomationClient::~AutomationClient() {
  if (m_fd >= 0) close(m_fd);
}

bool AutomationClient::connect(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return false;
  }
  if (m_fd >= 0) close(m_fd);
  m_fd = fd;
  m_buffer.clear();
  return true;
}

std::optional<nlohmann::json> AutomationClient::send(const nlohmann::json& request,
                                                     std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  if (m_fd < 0) return std::nullopt;
  std::string line = request.dump() + "\n";
  if (::send(m_fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
    return std::nullopt;
  }
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
      std::string answer = m_buffer.substr(0, nl);
      m_buffer.erase(0, nl + 1);
      return nlohmann::json::parse(answer, nullptr, false);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buf[65536];
    ssize_t n = recv(m_fd, buf, sizeof buf, 0);
    if (n <= 0) return std::nullopt;
    m_buffer.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace corva::test
