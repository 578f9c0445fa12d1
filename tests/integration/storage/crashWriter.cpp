// Child of the crash-safety tests: loads the settings file, then saves a bounded burst of states,
// printing each state's number once its save has returned. The test kills it mid-burst.
//   storage_crash_writer SETTINGS_FILE COUNT [STOP_STEP SAVE]
// With STOP_STEP (write, fsync, rename, renamed), save number SAVE of this run stops at that step
// (halfway through its data for "write", just after the rename for "renamed"), prints "stopped"
// and waits to be killed.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "crashState.h"
#include "desktop/storage/plistSettingsBackend.h"

namespace {

[[noreturn]] void stopHere() {
  std::printf("stopped\n");
  std::fflush(stdout);
  for (;;) ::pause();
}

corva::FileSystemCalls stoppingCalls(const std::string& step, long stopAtSave) {
  auto calls = corva::FileSystemCalls::real();
  auto save = std::make_shared<long>(0);
  auto stopping = [save, stopAtSave] { return *save == stopAtSave; };
  calls.open = [save](const char* path, int flags, mode_t mode) {
    if (flags & O_CREAT) ++*save;  // the temp file of the next save
    return ::open(path, flags, mode);
  };
  if (step == "write") {
    calls.write = [stopping](int fd, const void* data, size_t size) {
      if (!stopping()) return ::write(fd, data, size);
      ssize_t ignored = ::write(fd, data, size / 2);
      (void)ignored;
      stopHere();
    };
  } else if (step == "fsync") {
    calls.fsync = [stopping](int fd) {
      if (stopping()) stopHere();
      return ::fsync(fd);
    };
  } else if (step == "rename" || step == "renamed") {
    bool after = step == "renamed";
    calls.rename = [stopping, after](const char* from, const char* to) {
      if (stopping() && !after) stopHere();
      int result = ::rename(from, to);
      if (stopping()) stopHere();
      return result;
    };
  }
  return calls;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: %s SETTINGS_FILE COUNT [STOP_STEP SAVE]\n", argv[0]);
    return 2;
  }
  long count = std::strtol(argv[2], nullptr, 10);
  if (count <= 0 || count > 1000000) return 2;
  auto calls = argc == 5 ? stoppingCalls(argv[3], std::strtol(argv[4], nullptr, 10))
                         : corva::FileSystemCalls::real();

  corva::UserDefaults defaults(std::make_shared<corva::PlistSettingsBackend>(argv[1], calls));
  std::int64_t first = 1;
  if (auto counter = defaults.objectForKey("counter")) {
    first = counter->integerValue().value_or(0) + 1;
  }
  for (std::int64_t n = first; n < first + count; ++n) {
    for (const auto& [key, value] : corva::testing::crashState(n)) defaults.setObject(value, key);
    if (!defaults.synchronize()) return 1;
    std::printf("%lld\n", static_cast<long long>(n));
    std::fflush(stdout);
  }
  return 0;
}
