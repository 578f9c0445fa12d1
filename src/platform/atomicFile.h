// The one writer of the app's data files (settings, keychain file, push state, splash, image
// cache, global_info.plist), plus private folders, whole-file reads and moving a damaged file
// out of the way. POSIX only, so the core and the desktop adapters share it.
#pragma once
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

namespace corva {

// The system calls that a save goes through. Tests swap single entries to make a step fail;
// every entry follows the libc convention (-1 and errno on failure).
struct FileSystemCalls {
  std::function<int(const char* path, int flags, mode_t mode)> open;
  std::function<ssize_t(int fd, const void* data, size_t size)> write;
  std::function<ssize_t(int fd, void* data, size_t size)> read;
  std::function<int(int fd)> fsync;
  std::function<int(const char* from, const char* to)> rename;
  std::function<int(int fd)> close;
  std::function<int(const char* path)> unlink;

  static FileSystemCalls real();
};

// Creates every missing folder of `path` with mode 0700; existing ones are left as they are.
bool makePrivateDirectories(const std::string& path);

struct FileRead {
  bool missing = false;                 // the file does not exist
  std::optional<std::string> contents;  // absent when missing or unreadable
  std::string error;                    // why it could not be read
};
FileRead readWholeFile(const std::string& path,
                       const FileSystemCalls& calls = FileSystemCalls::real());

// Replaces `path` with `data` so that a reader (or a crash) sees either the old file or the
// new one, never a mix: a temp file in the same folder (created 0600), written in full, fsynced,
// renamed over the target, then the folder fsynced. Folders are created 0700 as needed.
// On failure before the rename the old file is untouched and the temp file removed; the reason is
// logged. A failed folder fsync after the rename also answers false (the new file is in place but
// not known to be durable). Temp files of `path` left by a writer that died are removed first.
// Any thread. Every failure is also reported to the write-failure observer.
bool writeFileAtomically(const std::string& path, const std::string& data,
                         const FileSystemCalls& calls = FileSystemCalls::real());

// Called (on the failing writer's thread) with the path of every save that failed. The app
// installs one to tell the user once that its data folder cannot be written; installing it when
// a save has already failed in this process calls it at once with that path. Empty removes it.
using WriteFailureObserver = std::function<void(const std::string& path)>;
void setWriteFailureObserver(WriteFailureObserver observer);
// For a save refused before it reached the writer (a file that must not be replaced).
void noteWriteFailure(const std::string& path);
// Forgets earlier failures and the observer (tests).
void resetWriteFailures();

// Temp files that writeFileAtomically() leaves behind only when its process dies mid-save.
// Removes those of `path` whose writer is no longer running.
void removeStaleTempFiles(const std::string& path);

// Renames `from` to `to` without ever replacing what is at `to`: 0, or the errno (EEXIST when
// `to` is taken, EXDEV across file systems). Where the file system cannot rename without
// replacing, a file goes by a hard link (which never replaces either), a folder after a look.
int renameNoReplace(const std::string& from, const std::string& to);

// Moves `path` aside to "<path>.<tag>-<yyyyMMddHHmmss>" (or with "-1", "-2", ... appended when
// that name is taken); never replaces an existing file. Answers the new path, or absent.
std::optional<std::string> moveAside(const std::string& path, const std::string& tag);

}  // namespace corva
