// Bounds on what the data folder keeps: the per-launch log files and the image cache.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "platform/log.h"
#include "services/globalObject.h"

namespace corva {
namespace {

// The cache names its files by the URL's MD5.
bool isCacheFileName(const std::string& name) {
  return name.size() == 32 && std::all_of(name.begin(), name.end(), [](unsigned char c) {
           return std::isdigit(c) || (c >= 'a' && c <= 'f');
         });
}

}  // namespace

bool GlobalObject::isLogFileName(const std::string& name) {
  if (name.size() != 18 || name.compare(14, 4, ".txt") != 0) return false;
  return std::all_of(name.begin(), name.begin() + 14,
                     [](unsigned char c) { return std::isdigit(c); });
}

void GlobalObject::pruneLogFiles(const std::string& folder, const std::string& current,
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

void GlobalObject::trimImageCache(const std::string& folder, std::uintmax_t maxBytes,
                                  const std::string& keep) {
  struct Entry {
    std::string path;
    std::uintmax_t size;
    struct timespec used;
  };
  std::vector<Entry> entries;
  std::uintmax_t total = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    struct stat st {};
    if (!isCacheFileName(name) || ::lstat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      continue;
    }
    total += static_cast<std::uintmax_t>(st.st_size);
    entries.push_back({entry.path().string(), static_cast<std::uintmax_t>(st.st_size), st.st_mtim});
  }
  if (total <= maxBytes) return;
  // Least recently used first: a hit touches its file's modification time.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.used.tv_sec != b.used.tv_sec) return a.used.tv_sec < b.used.tv_sec;
    if (a.used.tv_nsec != b.used.tv_nsec) return a.used.tv_nsec < b.used.tv_nsec;
    return a.path < b.path;
  });
  for (const auto& entry : entries) {
    if (total <= maxBytes) break;
    if (entry.path == keep) continue;
    if (std::filesystem::remove(entry.path, ec)) {
      total -= entry.size;
      diag(">>>>>> %s - removed %s", "GlobalObject::trimImageCache", entry.path.c_str());
    }
  }
}

void GlobalObject::touchCacheFile(const std::string& path) {
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

}  // namespace corva
