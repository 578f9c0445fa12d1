#include "startup/splashCache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "app/services.h"
#include "platform/log.h"

namespace corva {

std::string splashCachePath() { return Services::current().paths.documents() + "/new_splash.png"; }

bool writePrivateFileAtomically(const std::string& path, const Bytes& data) {
  const std::filesystem::path target(path);
  std::error_code ec;
  if (target.has_parent_path()) {
    std::filesystem::create_directories(target.parent_path(), ec);
    if (!ec) {
      std::filesystem::permissions(target.parent_path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::replace, ec);
      ec.clear();  // an existing folder we cannot re-mode is still usable
    }
  }
  std::string pattern = path + ".XXXXXX";
  std::vector<char> temp(pattern.begin(), pattern.end());
  temp.push_back('\0');
  int fd = mkstemp(temp.data());  // 0600
  if (fd < 0) {
    diag(">>>>>> writePrivateFileAtomically - %s: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  auto fail = [&](const char* step) {
    diag(">>>>>> writePrivateFileAtomically - %s: %s %s", path.c_str(), step, std::strerror(errno));
    if (fd >= 0) close(fd);
    unlink(temp.data());
    return false;
  };
  if (fchmod(fd, S_IRUSR | S_IWUSR) != 0) return fail("chmod");
  size_t written = 0;
  while (written < data.size()) {
    ssize_t n = write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("write");
    written += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return fail("fsync");
  int closing = fd;
  fd = -1;
  if (close(closing) != 0) return fail("close");
  if (std::rename(temp.data(), path.c_str()) != 0) return fail("rename");
  return true;
}

}  // namespace corva
