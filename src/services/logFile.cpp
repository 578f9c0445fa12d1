// The per-launch log files: each entry appended whole, the older launches' files pruned.
#include "services/logFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <vector>

#include "platform/log.h"
#include "services/services.h"

namespace corva {

bool LogFile::isLogFileName(const std::string& name) {
  if (name.size() != 18 || name.compare(14, 4, ".txt") != 0) return false;
  return std::all_of(name.begin(), name.begin() + 14,
                     [](unsigned char c) { return std::isdigit(c); });
}

void LogFile::pruneLogFiles(const std::string& folder, const std::string& current,
                            std::size_t keep) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    if (isLogFileName(name) && name != current && entry.is_regular_file(ec)) names.push_back(name);
  }
  // The names sort as their launch times; the current one always stays.
  std::sort(names.begin(), names.end());
  std::size_t others = keep > 0 ? keep - 1 : 0;
  if (names.size() <= others) return;
  for (std::size_t i = 0; i < names.size() - others; ++i) {
    std::string path = folder + "/" + names[i];
    if (std::filesystem::remove(path, ec)) {
      diag(">>>>>> %s - removed %s", "GlobalObject::pruneLogFiles", path.c_str());
    }
  }
}

void LogFile::writeLog(const std::string& entry) {
  Services& s = Services::current();
  std::string name = s.userDefaults->stringForKey("UD_LOG_FLAG").value_or("");
  const std::string folder = s.paths.logs();
  std::string path = folder + "/" + name + ".txt";
  {
    // Once per log file: the launches' files would otherwise pile up for good.
    static std::mutex lock;
    static std::string pruned;
    std::lock_guard guard(lock);
    if (pruned != path) {
      pruned = path;
      pruneLogFiles(folder, name + ".txt");
    }
  }
  // Each entry opens, appends and closes; O_APPEND keeps concurrent writers whole.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    diag("createFileAtPath error");
    return;
  }
  std::string data = entry + "\n\n";
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = write(fd, p, left);
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  close(fd);
}

}  // namespace corva
