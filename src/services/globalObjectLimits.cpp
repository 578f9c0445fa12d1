// The bound on the per-launch log files.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "platform/log.h"
#include "services/globalObject.h"

namespace corva {

// Accepts exactly fourteen digits followed by ".txt", 18 characters in all; e.g.
// "12345678901234.txt" passes, while "1234.txt" and "1234567890123a.txt" fail.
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
    // The current file never enters the list, so it is never removed; a directory error leaves the
    // list short instead of throwing.
    if (isLogFileName(name) && name != current && entry.is_regular_file(ec)) names.push_back(name);
  }
  // The names sort as their launch times; the current one always stays.
  std::sort(names.begin(), names.end());
  // `keep` includes the current file, so keep 5 leaves 4 others. With 7 older names, the first 3
  // after sorting (the oldest) are removed, and keep 0 or 1 removes every other log file.
  std::size_t others = keep > 0 ? keep - 1 : 0;
  if (names.size() <= others) return;
  for (std::size_t i = 0; i < names.size() - others; ++i) {
    std::string path = folder + "/" + names[i];
    if (std::filesystem::remove(path, ec)) {
      diag(">>>>>> %s - removed %s", "GlobalObject::pruneLogFiles", path.c_str());
    }
  }
}

}  // namespace corva
