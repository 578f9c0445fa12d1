/*
 * Backs the settings store with one XML plist file. load() resets two flags, clears stale
 * temporary files, reads and parses the file, and either returns the root dictionary or records
 * why this run must not write over the file. save() reads those flags before its atomic write, so
 * what it does depends on the last load().
 */
#include "desktop/storage/plistSettingsBackend.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/log.h"

namespace corva {

PlistSettingsBackend::PlistSettingsBackend(std::string path, FileSystemCalls calls)
    : m_path(std::move(path)), m_calls(std::move(calls)) {}

std::string PlistSettingsBackend::settingsPath(const std::string& dataDir,
                                               const std::string& bundleIdentifier) {
  return dataDir + "/Library/Preferences/" + bundleIdentifier + ".plist";
}

Dict PlistSettingsBackend::load() {
  // Both flags are cleared so that each load judges the file afresh.
  m_damagedFileInPlace = false;
  m_unreadableFileInPlace = false;
  removeStaleTempFiles(m_path);
  FileRead read = readWholeFile(m_path, m_calls);
  // With no file there, the result is an empty dictionary and no flag is set, so the first save
  // creates the file.
  if (read.missing) return {};
  if (!read.contents) {
    // Not damaged, only out of reach now (permissions, an I/O error): what it holds may be
    // fine, so it stays where it is and this run never writes over it.
    m_unreadableFileInPlace = true;
    diag(
        ">>>>>> PlistSettingsBackend::load - cannot read %s (%s); defaults for this run, the "
        "file is left as it is",
        m_path.c_str(), read.error.c_str());
    return {};
  }
  std::string error;
  auto parsed = parsePlist(*read.contents, &error);
  if (!parsed) {
    moveDamagedFileAside(error);
    return {};
  }
  if (!parsed->dict()) {
    moveDamagedFileAside("the root is not a dictionary");
    return {};
  }
  return *parsed->dict();
}

bool PlistSettingsBackend::save(const Dict& contents) {
  if (m_unreadableFileInPlace) {
    diag(">>>>>> PlistSettingsBackend::save - not saved over %s, which could not be read",
         m_path.c_str());
    noteWriteFailure(m_path);
    return false;
  }
  struct stat st {};
  // If the damaged file has disappeared since load, saving goes ahead. Any other stat failure
  // keeps the guard in place.
  if (m_damagedFileInPlace && ::stat(m_path.c_str(), &st) != 0 && errno == ENOENT) {
    m_damagedFileInPlace = false;  // someone else took it away
  }
  // Moving the damaged file aside is retried on each save, and the write happens only once it is
  // moved.
  if (m_damagedFileInPlace && !moveDamagedFileAside("still in place")) {
    diag(">>>>>> PlistSettingsBackend::save - not saved over the damaged %s", m_path.c_str());
    noteWriteFailure(m_path);
    return false;
  }
  return writeFileAtomically(m_path, toXmlPlist(Value(contents)), m_calls);
}

// The log line says "load" even when save calls this. The flag ends up true exactly when the move
// failed.
bool PlistSettingsBackend::moveDamagedFileAside(const std::string& reason) {
  auto moved = moveAside(m_path, "corrupt");
  if (moved) {
    diag(">>>>>> PlistSettingsBackend::load - %s (%s) moved aside to %s; starting empty",
         m_path.c_str(), reason.c_str(), moved->c_str());
  } else {
    diag(">>>>>> PlistSettingsBackend::load - %s (%s) could not be moved aside; starting empty",
         m_path.c_str(), reason.c_str());
  }
  m_damagedFileInPlace = !moved;
  return moved.has_value();
}

}  // namespace corva
