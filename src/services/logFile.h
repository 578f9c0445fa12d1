// The per-launch log file (<log folder>/<UD_LOG_FLAG>.txt) and its pruning.
#pragma once
#include <cstddef>
#include <string>

namespace corva {

class LogFile {
 public:
  // Starting a new log file prunes the older ones to the last kKeptLogFiles (this one included).
  static void writeLog(const std::string& text);
  static constexpr std::size_t kKeptLogFiles = 20;
  // "<yyyyMMddHHmmss>.txt": the names writeLog gives; nothing else is ever pruned or moved.
  static bool isLogFileName(const std::string& name);
  // Removes the oldest "<yyyyMMddHHmmss>.txt" files of `folder` beyond `keep`, never `current`.
  static void pruneLogFiles(const std::string& folder, const std::string& current,
                            std::size_t keep = kKeptLogFiles);
};

}  // namespace corva
