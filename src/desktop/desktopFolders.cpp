/*
 * Works out where the app keeps its files on a desktop and moves in what an earlier layout left
 * behind. chooseDesktopFolders picks either one folder or the XDG base directories.
 * settleDesktopFolders then runs settle for each item, which makes the new folder and drives a
 * Mover over the old one. Mover renames each entry without replacing anything, falls back to
 * copy-then-delete across file systems, merges a folder into a folder, and parks clashing entries
 * under ".old" names. Every rename and file copy goes through FileMoves, and any leftover keeps
 * the old folder in use for the run.
 */
#include "desktop/desktopFolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/atomicFile.h"
#include "platform/log.h"
#include "services/globalObject.h"

namespace corva {
namespace {

// Appended straight after a base directory, so its leading slash makes "/home/u/.cache" into
// "/home/u/.cache/corvamall".
constexpr const char* kAppFolder = "/corvamall";
// Caps placeBeside: once "<name>.old" through "<name>.old-100" are all taken, the entry stays put
// and the move fails with EEXIST.
constexpr int kMaxAsideNames = 100;

// An XDG base directory: the variable when it names an absolute path, else its default.
std::string baseFolder(const Environment& env, const char* variable, const char* underHome) {
  auto value = env(variable);
  if (value && !value->empty() && (*value)[0] == '/') return *value;
  // With HOME absent as well, the default hangs off the root, e.g. "/.cache".
  return env("HOME").value_or("") + underHome;
}

std::string parentOf(const std::string& path) {
  // "/a/b" gives "/a"; "/a", and a name with no slash at all, give "/".
  auto slash = path.rfind('/');
  return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

using Filter = bool (*)(const std::string& name);
bool everything(const std::string&) { return true; }
bool logFiles(const std::string& name) { return GlobalObject::isLogFileName(name); }

// A folder that is left empty goes; anything still in it keeps it.
void removeIfEmpty(const std::string& folder) {
  // POSIX lets rmdir report a non-empty folder as either ENOTEMPTY or EEXIST, and ENOENT means it
  // is already gone; only other failures are logged.
  if (::rmdir(folder.c_str()) != 0 && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST) {
    diag("corvamall: cannot remove the empty folder %s: %s", folder.c_str(), std::strerror(errno));
  }
}

class Mover {
 public:
  explicit Mover(const FileMoves& moves) : m_moves(moves) {}

  // Moves the entries of `from` that `take` accepts into the folder `to`; false when anything
  // stayed behind.
  bool moveContents(const std::string& from, const std::string& to, Filter take) {
    DIR* dir = ::opendir(from.c_str());
    if (!dir) {
      if (errno == ENOENT) return true;
      diag("corvamall: cannot read %s: %s", from.c_str(), std::strerror(errno));
      return false;
    }
    // All names are gathered and the directory closed before anything moves, so renames cannot
    // disturb the readdir walk.
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != ".." && take(name)) names.push_back(std::move(name));
    }
    ::closedir(dir);
    bool ok = true;
    // `ok` stays on the right so a failed entry never stops the rest from being tried.
    for (const auto& name : names) ok = moveEntry(from + "/" + name, to + "/" + name) && ok;
    return ok;
  }

  size_t moved() const { return m_moved; }

 private:
  bool moveEntry(const std::string& from, const std::string& to) {
    struct stat st {};
    // lstat, so a symlink moves as the link itself; an entry that vanished since the listing
    // counts as done.
    if (::lstat(from.c_str(), &st) != 0) return errno == ENOENT;  // gone meanwhile
    int error = place(from, to, st);
    if (error == EEXIST || error == ENOTEMPTY) {
      struct stat there {};
      // Only a folder meeting a folder merges; any other clash, such as a file meeting a folder,
      // is placed beside it instead.
      if (S_ISDIR(st.st_mode) && ::lstat(to.c_str(), &there) == 0 && S_ISDIR(there.st_mode)) {
        // Both are folders: merged, name by name.
        bool ok = moveContents(from, to, everything);
        // The old folder goes only when every entry in it moved.
        if (ok) removeIfEmpty(from);
        return ok;
      }
      error = placeBeside(from, to, st);
    }
    if (error != 0) {
      diag("corvamall: cannot move %s to %s: %s", from.c_str(), to.c_str(), std::strerror(error));
      return false;
    }
    return true;
  }

  // The name is taken: the old entry goes in as "<name>.old", "<name>.old-2", ...
  int placeBeside(const std::string& from, const std::string& to, const struct stat& st) {
    for (int n = 1; n <= kMaxAsideNames; ++n) {
      // n = 1 gives "x.old", n = 2 gives "x.old-2".
      std::string aside = to + ".old" + (n == 1 ? "" : "-" + std::to_string(n));
      int error = place(from, aside, st);
      if (error != EEXIST && error != ENOTEMPTY) {
        if (error == 0)
          diag("corvamall: %s was taken; kept %s as %s", to.c_str(), from.c_str(), aside.c_str());
        return error;
      }
    }
    return EEXIST;
  }

  // Puts `from` at `to` (which must not exist): 0 or errno.
  int place(const std::string& from, const std::string& to, const struct stat& st) {
    int error = m_moves.rename(from, to);
    // rename answers EXDEV when the two paths lie on different file systems, where only a copy can
    // move the entry.
    if (error == EXDEV) error = copyAcross(from, to, st);
    // Entries moved one by one inside a merge or a folder copy pass through here too, so the count
    // includes nested entries.
    if (error == 0) ++m_moved;
    return error;
  }

  // Another file system: a copy first, and the original goes only once the copy is whole.
  int copyAcross(const std::string& from, const std::string& to, const struct stat& st) {
    if (S_ISREG(st.st_mode)) {
      if (int error = m_moves.copyFile(from, to)) return error;
      // When unlinking fails, the copy and the original both remain and the error is returned.
      if (::unlink(from.c_str()) != 0) return errno;  // both kept; the next start sees a clash
      return 0;
    }
    if (S_ISDIR(st.st_mode)) {
      // Keeps the permission bits; if `to` already exists this gives EEXIST, which moveEntry
      // treats as a clash.
      if (::mkdir(to.c_str(), st.st_mode & 07777) != 0) return errno;
      // The new folder stays with what did move; the original keeps the rest.
      if (!moveContents(from, to, everything)) return EIO;  // logged per entry
      if (::rmdir(from.c_str()) != 0) return errno;
      return 0;
    }
    if (S_ISLNK(st.st_mode)) {
      // A link's st_size is its target's length; the extra byte makes a target that grew since
      // lstat fill the buffer, and that is rejected with EIO.
      std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
      ssize_t n = ::readlink(from.c_str(), target.data(), target.size());
      if (n < 0 || static_cast<size_t>(n) >= target.size()) return n < 0 ? errno : EIO;
      target.resize(static_cast<size_t>(n));
      if (::symlink(target.c_str(), to.c_str()) != 0) return errno;
      if (::unlink(from.c_str()) != 0) return errno;
      return 0;
    }
    return ENOTSUP;  // sockets, pipes, devices: never the app's own
  }

  const FileMoves& m_moves;
  size_t m_moved = 0;
};

// One item: its new folder made and what the old one held moved in; answers the folder to use.
std::string settle(const std::string& oldPlace, const std::string& newPlace, Filter take,
                   bool wholeFolder, const FileMoves& moves) {
  // Same path, e.g. under --data-dir: nothing to move or create.
  if (oldPlace == newPlace) return newPlace;
  if (!makePrivateDirectories(newPlace)) {
    diag("corvamall: cannot create %s; %s stays in use", newPlace.c_str(), oldPlace.c_str());
    return oldPlace;
  }
  struct stat st {};
  // When there is no old folder, or it is not a folder, there is nothing to move and the new place
  // is used.
  if (::lstat(oldPlace.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return newPlace;
  Mover mover(moves);
  bool ok = mover.moveContents(oldPlace, newPlace, take);
  if (mover.moved() > 0) {
    diag("corvamall: moved %s to %s (entries: %zu)", oldPlace.c_str(), newPlace.c_str(),
         mover.moved());
  }
  if (!ok) {
    diag("corvamall: some files stay in %s; it stays in use", oldPlace.c_str());
    return oldPlace;
  }
  // Logs take only log files, so their old folder may still hold other files and is not removed.
  if (wholeFolder) removeIfEmpty(oldPlace);
  return newPlace;
}

int copyRegularFile(const std::string& from, const std::string& to) {
  // O_NOFOLLOW refuses a symlink at `from`; O_EXCL on the target below never overwrites an
  // existing file.
  int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    int error = errno;
    ::close(in);
    return error;
  }
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    int error = errno;
    ::close(in);
    return error;
  }
  int error = 0;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    // Loops over short writes and retries on EINTR.
    for (ssize_t done = 0; done < n && error == 0;) {
      ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
      if (w < 0 && errno != EINTR) error = errno;
      if (w > 0) done += w;
    }
    if (error) break;
  }
  // fsync before answering 0, because the caller deletes the original right after a successful
  // copy.
  if (error == 0 && ::fsync(out) != 0) error = errno;
  if (::close(out) != 0 && error == 0) error = errno;
  ::close(in);
  if (error) ::unlink(to.c_str());  // the original is still whole
  return error;
}

}  // namespace

DesktopFolders oneFolderLayout(const std::string& dataDir) {
  return {.data = dataDir,
          .logs = dataDir + "/Documents",
          .imageCache = dataDir + "/tmp/ImageCache",
          .engineCache = dataDir + "/Library/Caches/WebKit"};
}

DesktopFolders chooseDesktopFolders(const std::optional<std::string>& dataDirOption,
                                    const Environment& env) {
  // --data-dir overrides every environment variable.
  if (dataDirOption) return oneFolderLayout(*dataDirOption);
  const std::string cache = baseFolder(env, "XDG_CACHE_HOME", "/.cache") + kAppFolder;
  return {.data = baseFolder(env, "XDG_DATA_HOME", "/.local/share") + kAppFolder,
          .logs = baseFolder(env, "XDG_STATE_HOME", "/.local/state") + kAppFolder,
          .imageCache = cache + "/ImageCache",
          .engineCache = cache + "/WebKit"};
}

Environment processEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    // A set but empty variable counts as unset.
    if (const char* value = std::getenv(name.c_str()); value && *value) return std::string(value);
    // Only HOME falls back to the password database; a failed lookup leaves it absent.
    if (name != "HOME") return std::nullopt;
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir) {
      return std::string(found->pw_dir);
    }
    return std::nullopt;
  };
}

FileMoves FileMoves::system() { return FileMoves{renameNoReplace, copyRegularFile}; }

DesktopFolders settleDesktopFolders(const DesktopFolders& wanted, const DesktopFolders& old,
                                    const FileMoves& moves) {
  DesktopFolders used = wanted;
  // Only log files are moved, and the old folder is kept.
  used.logs = settle(old.logs, wanted.logs, logFiles, false, moves);
  used.imageCache = settle(old.imageCache, wanted.imageCache, everything, true, moves);
  used.engineCache = settle(old.engineCache, wanted.engineCache, everything, true, moves);
  // The engine's cache had a folder of its own ("Library/Caches") in the old layout.
  if (used.engineCache != old.engineCache) removeIfEmpty(parentOf(old.engineCache));
  return used;
}

// The engine's cache folder has no place in Paths.
Paths pathsFor(const DesktopFolders& folders) {
  return Paths{
      .dataDir = folders.data, .logDir = folders.logs, .imageCacheDir = folders.imageCache};
}

}  // namespace corva
