// The user settings store's file: an XML property list in the data folder.
#pragma once
#include <string>

#include "platform/atomicFile.h"
#include "platform/userDefaults.h"

namespace corva {

// Loads and saves the whole settings dictionary as one XML property list, written atomically
// with mode 0600. A file that reads but is no dictionary is moved aside (kept, never deleted)
// and the store starts empty. A file that cannot be read at all (permissions, an I/O error) is
// left in place, the store starts empty, and no save of this run replaces it. Main thread only.
class PlistSettingsBackend : public SettingsBackend {
 public:
  // `path` is normally settingsPath(dataDir, bundleIdentifier).
  explicit PlistSettingsBackend(std::string path, FileSystemCalls calls = FileSystemCalls::real());

  // "<dataDir>/Library/Preferences/<bundleIdentifier>.plist"
  static std::string settingsPath(const std::string& dataDir, const std::string& bundleIdentifier);

  Dict load() override;
  bool save(const Dict& contents) override;

  const std::string& path() const { return m_path; }

 private:
  bool moveDamagedFileAside(const std::string& reason);

  std::string m_path;
  FileSystemCalls m_calls;
  // A damaged file that could not be moved aside must not be overwritten by the next save.
  bool m_damagedFileInPlace = false;
  bool m_unreadableFileInPlace = false;
};

}  // namespace corva
