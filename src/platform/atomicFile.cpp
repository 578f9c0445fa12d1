/*
 * Saves data files by writing a uniquely named temp file beside the target, fsyncing it, renaming
 * it over the target and then fsyncing the folder. Every system call of a save goes through a
 * FileSystemCalls table, so any single step can be made to fail. Temp names carry the writer's
 * process id, which lets removeStaleTempFiles delete leftovers of processes that no longer exist
 * before each save. Every failed save goes through reportFailure, which keeps the process's first
 * failed path and the observer in one mutex-guarded record, so an observer installed later still
 * hears of an earlier failure. Whole-file reads, 0700 folder creation and moving files aside under
 * timestamped names without replacing anything sit alongside.
 */
#include "platform/atomicFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "platform/localTime.h"
#include "platform/log.h"

namespace corva {
namespace {

// For "a/b/c" this gives "a/b"; a bare name gives "." and "/x" gives "/", so the result can be
// opened as a folder.
std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// For "/d/settings.plist" the prefix is ".settings.plist.tmp-": a hidden name tied to one target,
// so cleanup touches only that target's temp files.
std::string tempPrefix(const std::string& path) { return "." + baseNameOf(path) + ".tmp-"; }

// Appends the pid and a process-wide atomic counter, e.g. "/d/.x.tmp-4242-7", so concurrent saves
// in one process get distinct names for O_EXCL; a root folder is dropped before "/" to avoid a
// "//" start.
std::string tempPathFor(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  std::string folder = folderOf(path);
  return (folder == "/" ? "" : folder) + "/" + tempPrefix(path) + std::to_string(getpid()) + "-" +
         std::to_string(counter++);
}

struct FailureRecord {
  std::mutex lock;
  WriteFailureObserver observer;
  std::optional<std::string> first;  // the first failed path of this process
};

// A function-local static is built on first use, whatever the order of static initialisation.
FailureRecord& failures() {
  static FailureRecord record;
  return record;
}

// Only the first failure is stored; the observer is copied under the lock and called outside it,
// so an observer that saves again or reinstalls itself does not deadlock. Answers false so callers
// can return it directly.
bool reportFailure(const std::string& path) {
  WriteFailureObserver observer;
  {
    std::lock_guard guard(failures().lock);
    if (!failures().first) failures().first = path;
    observer = failures().observer;
  }
  if (observer) observer(path);
  return false;
}

// Fsyncing the folder makes the rename itself durable; errno from fsync is kept across close so
// the caller's message shows the fsync error.
bool syncFolder(const std::string& folder, const FileSystemCalls& calls) {
  int fd = calls.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = calls.fsync(fd) == 0;
  int savedErrno = errno;
  calls.close(fd);
  errno = savedErrno;
  return ok;
}

}  // namespace

FileSystemCalls FileSystemCalls::real() {
  return FileSystemCalls{
      [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
      [](int fd, const void* data, size_t size) { return ::write(fd, data, size); },
      [](int fd, void* data, size_t size) { return ::read(fd, data, size); },
      [](int fd) { return ::fsync(fd); },
      [](const char* from, const char* to) { return ::rename(from, to); },
      [](int fd) { return ::close(fd); },
      [](const char* path) { return ::unlink(path); },
  };
}

// Walks the path one slash at a time: "/a/b" tries "/a", then "/a/b". An existing entry passes
// only if it is a folder, and an existing folder keeps its mode.
bool makePrivateDirectories(const std::string& path) {
  if (path.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    partial = path.substr(0, next);
    pos = next + 1;
    if (partial.empty()) continue;  // the root of an absolute path
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) {
      diag(">>>>>> makePrivateDirectories - cannot create %s: %s", partial.c_str(),
           std::strerror(errno));
      return false;
    }
    struct stat st {};
    // EEXIST alone does not prove a folder: a plain file of that name must fail here.
    if (::stat(partial.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      diag(">>>>>> makePrivateDirectories - %s is not a folder", partial.c_str());
      return false;
    }
  }
  return true;
}

// Reads in 16 KiB chunks until end of file, retrying reads interrupted by a signal. An open
// failing with ENOENT sets missing; a read error leaves contents absent even when some bytes were
// read.
FileRead readWholeFile(const std::string& path, const FileSystemCalls& calls) {
  FileRead result;
  int fd = calls.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    result.missing = errno == ENOENT;
    result.error = std::strerror(errno);
    return result;
  }
  std::string data;
  char buffer[16384];
  for (;;) {
    ssize_t n = calls.read(fd, buffer, sizeof buffer);
    if (n > 0) {
      data.append(buffer, static_cast<size_t>(n));
    } else if (n == 0) {
      result.contents = std::move(data);
      break;
    } else if (errno != EINTR) {
      result.error = std::strerror(errno);
      break;
    }
  }
  calls.close(fd);
  return result;
}

// The observer is swapped and the earlier failure copied under the lock, then the new observer is
// told outside it, so a failure from before installation is not lost.
void setWriteFailureObserver(WriteFailureObserver observer) {
  std::optional<std::string> earlier;
  {
    std::lock_guard guard(failures().lock);
    failures().observer = observer;
    earlier = failures().first;
  }
  if (observer && earlier) observer(*earlier);
}

void noteWriteFailure(const std::string& path) { reportFailure(path); }

void resetWriteFailures() {
  std::lock_guard guard(failures().lock);
  failures().observer = nullptr;
  failures().first.reset();
}

bool writeFileAtomically(const std::string& path, const std::string& data,
                         const FileSystemCalls& calls) {
  std::string folder = folderOf(path);
  if (!makePrivateDirectories(folder)) {
    diag(">>>>>> writeFileAtomically - %s not written: no folder", path.c_str());
    return reportFailure(path);
  }
  removeStaleTempFiles(path);

  std::string temp = tempPathFor(path);
  // O_EXCL makes the open fail rather than reuse an existing file of that name.
  int fd = calls.open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    diag(">>>>>> writeFileAtomically - cannot create %s: %s", temp.c_str(), std::strerror(errno));
    return reportFailure(path);
  }

  // step names the first failing stage; once set, fsync and rename are skipped, but close still
  // runs so the descriptor is released.
  const char* step = nullptr;
  size_t written = 0;
  while (written < data.size()) {
    ssize_t n = calls.write(fd, data.data() + written, data.size() - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
    } else if (n == 0) {
      errno = ENOSPC;  // a write that makes no progress would loop forever
      step = "write";
      break;
    } else if (errno != EINTR) {
      step = "write";
      break;
    }
  }
  if (!step && calls.fsync(fd) != 0) step = "fsync";
  // Close may overwrite errno, so the write or fsync error is kept here for the log line.
  int savedErrno = errno;
  if (calls.close(fd) != 0 && !step) {
    step = "close";
    savedErrno = errno;
  }
  if (!step && calls.rename(temp.c_str(), path.c_str()) != 0) {
    step = "rename";
    savedErrno = errno;
  }
  // Before the rename the target is untouched, so removing the temp file undoes the save.
  if (step) {
    diag(">>>>>> writeFileAtomically - %s of %s failed: %s; %s left as it was", step, temp.c_str(),
         std::strerror(savedErrno), path.c_str());
    calls.unlink(temp.c_str());
    return reportFailure(path);
  }
  // After the rename the new file is in place; a folder fsync failure still answers false.
  if (!syncFolder(folder, calls)) {
    diag(">>>>>> writeFileAtomically - fsync of folder %s failed: %s", folder.c_str(),
         std::strerror(errno));
    return reportFailure(path);
  }
  return true;
}

void removeStaleTempFiles(const std::string& path) {
  std::string folder = folderOf(path);
  std::string prefix = tempPrefix(path);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    // The writer's process id follows the prefix; its file is stale once it is gone.
    char* end = nullptr;
    // Only names of the form prefix, digits, '-' qualify: ".x.tmp-4242-7" gives pid 4242.
    long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
    if (end == name.c_str() + prefix.size() || *end != '-' || pid <= 0) continue;
    // This process's own temp files may belong to a save running on another thread.
    if (pid == getpid()) continue;
    // Signal 0 only probes: the file is removed only on ESRCH, when the process is certainly gone;
    // EPERM means it exists under another user and the file stays.
    if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    std::string stale = folder + "/" + name;
    if (::unlink(stale.c_str()) == 0)
      diag(">>>>>> removeStaleTempFiles - removed %s", stale.c_str());
  }
}

int renameNoReplace(const std::string& from, const std::string& to) {
  // RENAME_NOREPLACE fails with EEXIST on a taken target; EINVAL or ENOSYS means the kernel or
  // file system lacks it, so the fallbacks below are used.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // link also fails on a taken target. If unlinking the source then fails, the new link is removed
  // so the file does not remain under both names.
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) return 0;
    int error = errno;
    ::unlink(to.c_str());
    return error;
  }
  // EPERM from link is taken as the folder case; any other error is returned as is.
  if (errno != EPERM) return errno;
  // A folder cannot be linked: look first (the app's own folders; nobody else moves there).
  struct stat st {};
  // lstat counts a symbolic link at `to` as taken without following it.
  if (::lstat(to.c_str(), &st) == 0) return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

std::optional<std::string> moveAside(const std::string& path, const std::string& tag) {
  std::string base =
      path + "." + tag + "-" + localTimeText(std::chrono::system_clock::now(), "%Y%m%d%H%M%S");

  int error = EEXIST;
  // Tries "<path>.<tag>-<stamp>", then "-1" up to "-999" while the target is taken; any other
  // error stops the loop at once.
  for (int n = 0; n < 1000 && error == EEXIST; ++n) {
    std::string candidate = n == 0 ? base : base + "-" + std::to_string(n);
    error = renameNoReplace(path, candidate);
    if (error == 0) return candidate;
  }
  diag(">>>>>> moveAside - cannot move %s aside: %s", path.c_str(), std::strerror(error));
  return std::nullopt;
}

}  // namespace corva
