// Where the app keeps its files on a desktop: what must last in the data folder, the caches in
// the user's cache folder, the log files in the user's state folder. No GTK here: plain POSIX.
#pragma once
#include <functional>
#include <optional>
#include <string>

#include "services/services.h"

namespace corva {

// Reads one environment variable; absent when unset.
using Environment = std::function<std::optional<std::string>(const std::string& name)>;

struct DesktopFolders {
  std::string data;         // settings, keychain file, endpoint table, splash, site data, cookies
  std::string logs;         // the per-launch log files
  std::string imageCache;   // images fetched by URL
  std::string engineCache;  // the web engine's disk cache

  bool operator==(const DesktopFolders&) const = default;
};

// Everything inside one data folder: what --data-dir gives, and where earlier versions kept
// everything in the default data folder.
DesktopFolders oneFolderLayout(const std::string& dataDir);

// With --data-dir, that one folder; otherwise the XDG base directories, each with "corvamall":
// $XDG_DATA_HOME (~/.local/share), $XDG_CACHE_HOME (~/.cache), $XDG_STATE_HOME
// (~/.local/state). A variable that is unset, empty or relative counts as unset.
DesktopFolders chooseDesktopFolders(const std::optional<std::string>& dataDirOption,
                                    const Environment& env);

// The process's environment; HOME from the password database when it is unset.
Environment processEnvironment();

// The calls a move goes through; tests swap one to make a step fail. Each answers 0 or errno.
struct FileMoves {
  // Renames without ever replacing: EEXIST when `to` exists, EXDEV across file systems.
  std::function<int(const std::string& from, const std::string& to)> rename;
  // Copies a regular file's bytes and mode to `to`, which must not exist, and syncs it.
  std::function<int(const std::string& from, const std::string& to)> copyFile;

  static FileMoves system();
};

// Makes the folders of `wanted` (0700) and moves into them, once, what an earlier layout left in
// `old` (the log files, the image cache, the engine's cache): a rename on the same file system,
// else copy and delete. A name that is taken in the new place keeps what is there; the old entry
// goes in beside it as "<name>.old" (".old-2", ...). Nothing is deleted that was not copied.
// Answers the folders to use: an item whose new folder cannot be made, or whose move left
// anything behind, stays in its old place for this run (logged) and is tried again next start.
DesktopFolders settleDesktopFolders(const DesktopFolders& wanted, const DesktopFolders& old,
                                    const FileMoves& moves = FileMoves::system());

// The app core's view of the folders.
Paths pathsFor(const DesktopFolders& folders);

}  // namespace corva
