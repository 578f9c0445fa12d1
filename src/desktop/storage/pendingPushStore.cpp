/*
 * Keeps each pending push as one file "<id>.json" in the store's folder, holding
 * {"seq","arrived","payload"}. The folder on disk is the only state besides the clock: list()
 * re-reads every entry on each call through readEntryFile and parseEntry. save() takes the next
 * sequence number from that listing, writes atomically into a folder it has checked is a private
 * directory, then prunes with the listing it already has. take() classifies the entry and always
 * unlinks it. prune() first clears half-written temporary files and then applies expiry and
 * capacity.
 */
#include "desktop/storage/pendingPushStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "desktop/storage/atomicFile.h"
#include "platform/log.h"
#include "platform/value.h"

namespace corva {
namespace {

using json = nlohmann::json;
using SystemClock = std::chrono::system_clock;

// An id is 32 hex digits, so a store file name is exactly 37 characters: the id plus ".json".
constexpr size_t kIdLength = 32;
constexpr std::string_view kSuffix = ".json";
// The payload plus its small envelope.
constexpr size_t kMaxFileBytes = PendingPushStore::kMaxPayloadBytes + 256;

// Stored as "arrived". list() and take() rebuild a time_point from these milliseconds, so any
// finer precision is dropped.
long long toMillis(SystemClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

// missing is set only for ENOENT. Any other open failure, such as ELOOP on a link under O_NOFOLLOW
// or a permission error, leaves text absent, so callers treat the entry as damaged, not gone.
struct FileContents {
  bool missing = false;
  std::optional<std::string> text;  // absent: not a regular file, too large or unreadable
  SystemClock::time_point modified;
};

// Never follows a link and never blocks on a FIFO: only a regular file under the name counts.
FileContents readEntryFile(const std::string& path) {
  FileContents result;
  // O_NOFOLLOW makes open fail on a symbolic link, and O_NONBLOCK keeps the open of a FIFO from
  // waiting for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    result.missing = errno == ENOENT;
    struct stat st {};
    // lstat reads the name itself, never a link's target, so a damaged entry still gets an age
    // that prune can expire.
    if (!result.missing && ::lstat(path.c_str(), &st) == 0) {
      result.modified = SystemClock::from_time_t(st.st_mtime);
    }
    return result;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    result.modified = SystemClock::from_time_t(st.st_mtime);
    // The size is checked before reading and again during the loop, because the file can grow
    // after fstat. Past the limit the loop stops with text still absent.
    if (S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) <= kMaxFileBytes) {
      std::string data;
      char buffer[16384];
      for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
          data.append(buffer, static_cast<size_t>(n));
          if (data.size() > kMaxFileBytes) break;
        } else if (n == 0) {
          // text is set only on reaching end-of-file. A read error other than EINTR leaves it
          // absent.
          result.text = std::move(data);
          break;
        } else if (errno != EINTR) {
          break;
        }
      }
    }
  }
  ::close(fd);
  return result;
}

struct Parsed {
  unsigned long long seq = 0;
  long long arrived = 0;
  json payload;
};

// Parsing with exceptions off turns bad text into a discarded value, which is not an object, so
// bad input gives nullopt. seq must be unsigned (a negative one is rejected), arrived an integer
// and payload an object.
std::optional<Parsed> parseEntry(const std::string& text) {
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto seq = j.find("seq");
  auto arrived = j.find("arrived");
  auto payload = j.find("payload");
  if (seq == j.end() || !seq->is_number_unsigned() || arrived == j.end() ||
      !arrived->is_number_integer() || payload == j.end() || !payload->is_object()) {
    return std::nullopt;
  }
  return Parsed{seq->get<unsigned long long>(), arrived->get<long long>(), *payload};
}

}  // namespace

PendingPushStore::PendingPushStore(std::string folder, WallClock now)
    : m_folder(std::move(folder)), m_now(std::move(now)) {}

std::optional<std::string> PendingPushStore::newId() { return randomHex(kIdLength / 2); }

// Only lowercase digits count, so an uppercase id is rejected. A valid id can never hold "/" or
// "..", so pathOf always stays inside the folder.
bool PendingPushStore::isValidId(std::string_view text) {
  return text.size() == kIdLength && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string PendingPushStore::pathOf(std::string_view id) const {
  return m_folder + "/" + std::string(id) + std::string(kSuffix);
}

// Both directions count, and exactly 24 hours already counts as expired. An arrival stamped 25
// hours in the future expires just as one from 25 hours ago does.
bool PendingPushStore::expired(SystemClock::time_point arrived) const {
  auto now = m_now();
  // A clock set back must not keep an entry alive for longer than a day either.
  return now - arrived >= kLifetime || arrived - now >= kLifetime;
}

// Entries come back in readdir order, unsorted. A file that vanished between readdir and open is
// skipped.
std::vector<PendingPushStore::Entry> PendingPushStore::list() const {
  std::vector<Entry> entries;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(m_folder.c_str()), ::closedir);
  if (!dir) return entries;
  while (dirent* d = ::readdir(dir.get())) {
    std::string_view name = d->d_name;
    // Only names this store makes; anything else in the folder is left alone.
    if (name.size() != kIdLength + kSuffix.size() || name.substr(kIdLength) != kSuffix) continue;
    std::string_view id = name.substr(0, kIdLength);
    if (!isValidId(id)) continue;
    Entry entry{std::string(id)};
    FileContents file = readEntryFile(pathOf(id));
    if (file.missing) continue;
    // A file that cannot be read or parsed is kept as damaged, with its modification time standing
    // in for its arrival.
    auto parsed = file.text ? parseEntry(*file.text) : std::nullopt;
    if (parsed) {
      entry.seq = parsed->seq;
      entry.arrived = SystemClock::time_point(std::chrono::milliseconds(parsed->arrived));
    } else {
      entry.damaged = true;
      entry.arrived = file.modified;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

bool PendingPushStore::save(const std::string& id, const json& payload,
                            std::vector<std::string>* dropped) {
  if (!isValidId(id)) return false;
  if (!payload.is_object()) return false;
  std::vector<Entry> entries = list();
  // The new seq is one more than the highest seq among undamaged entries, and 1 in an empty
  // folder. For example, seqs 3 and 7 give 8.
  unsigned long long seq = 0;
  for (const auto& e : entries) {
    if (!e.damaged) seq = std::max(seq, e.seq);
  }
  ++seq;
  // The replace handler substitutes invalid UTF-8 in strings instead of throwing.
  const std::string payloadText = payload.dump(-1, ' ', false, json::error_handler_t::replace);
  if (payloadText.size() > kMaxPayloadBytes) {
    diag(">>>>>> PendingPushStore::save - a push of %zu bytes is not kept", payloadText.size());
    return false;
  }
  const auto now = m_now();
  // The envelope is written around the dumped text, so the size just checked is exactly the
  // payload's share of the file.
  const std::string text = R"({"seq":)" + std::to_string(seq) + R"(,"arrived":)" +
                           std::to_string(toMillis(now)) + R"(,"payload":)" + payloadText + "}";
  if (!makePrivateDirectories(m_folder)) return false;
  struct stat st {};
  // lstat, after the directories exist, refuses a folder name that is a link or not a directory.
  if (::lstat(m_folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    diag(">>>>>> PendingPushStore::save - %s is not a folder", m_folder.c_str());
    return false;
  }
  // An older folder with wider rights is narrowed: only this user may read pending pushes.
  if ((st.st_mode & 0777) != 0700 && ::chmod(m_folder.c_str(), 0700) != 0) {
    diag(">>>>>> PendingPushStore::save - cannot make %s private: %s", m_folder.c_str(),
         std::strerror(errno));
    return false;
  }
  if (!writeFileAtomically(pathOf(id), text)) return false;
  // An existing entry with the same id is replaced, so prune sees it once, with the new seq and
  // the new time.
  std::erase_if(entries, [&](const Entry& e) { return e.id == id; });
  entries.push_back(Entry{id, false, seq, now});
  // The new entry has the highest seq and arrives now, so prune keeps it.
  auto gone = prune(std::move(entries));
  if (dropped) *dropped = std::move(gone);
  return true;
}

// A malformed id never touches the disk. Unknown means only that the file was not there. Damaged,
// Expired and Found all unlink the file.
PendingPushStore::Taken PendingPushStore::take(std::string_view id) {
  Taken taken;
  if (!isValidId(id)) {
    taken.outcome = Outcome::Malformed;
    return taken;
  }
  const std::string path = pathOf(id);
  FileContents file = readEntryFile(path);
  if (file.missing) {
    taken.outcome = Outcome::Unknown;
    return taken;
  }
  auto parsed = file.text ? parseEntry(*file.text) : std::nullopt;
  if (!parsed) {
    taken.outcome = Outcome::Damaged;
  } else if (expired(SystemClock::time_point(std::chrono::milliseconds(parsed->arrived)))) {
    taken.outcome = Outcome::Expired;
  } else {
    taken.outcome = Outcome::Found;
    taken.payload = std::move(parsed->payload);
  }
  // Whatever it held, the entry has been asked for and is done with.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    diag(">>>>>> PendingPushStore::take - cannot remove %s: %s", path.c_str(),
         std::strerror(errno));
  }
  return taken;
}

std::vector<std::string> PendingPushStore::prune() {
  // What a save that died half-way left behind (".<id>.json.tmp-<pid>-<n>").
  std::vector<std::string> unfinished;
  if (std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(m_folder.c_str()), ::closedir); dir) {
    while (dirent* d = ::readdir(dir.get())) {
      std::string_view name = d->d_name;
      // A name longer than 33 characters guarantees the full 32-character id slice exists before
      // it is validated.
      if (name.size() > kIdLength + 1 && name[0] == '.' && isValidId(name.substr(1, kIdLength)) &&
          name.substr(1 + kIdLength).starts_with(".json.tmp-")) {
        unfinished.emplace_back(name.substr(1, kIdLength));
      }
    }
  }
  for (const auto& id : unfinished) removeStaleTempFiles(pathOf(id));
  return prune(list());
}

// Expired entries are removed whether damaged or not. Damaged entries that have not expired stay
// on disk but do not count toward capacity. Each id whose file is gone, including one already
// missing (ENOENT), is reported so its notification can be withdrawn.
std::vector<std::string> PendingPushStore::prune(std::vector<Entry> entries) {
  std::vector<std::string> gone;
  auto remove = [&](const std::string& id) {
    if (::unlink(pathOf(id).c_str()) == 0 || errno == ENOENT) {
      gone.push_back(id);
    } else {
      diag(">>>>>> PendingPushStore::prune - cannot remove %s: %s", pathOf(id).c_str(),
           std::strerror(errno));
    }
  };
  std::vector<Entry> kept;
  for (auto& e : entries) {
    if (expired(e.arrived)) {
      remove(e.id);
    } else if (!e.damaged) {
      kept.push_back(std::move(e));
    }
  }
  // The lowest seqs are the oldest saves. For example, 53 kept entries sorted by seq lose the
  // first 3.
  if (kept.size() > kCapacity) {
    std::sort(kept.begin(), kept.end(),
              [](const Entry& a, const Entry& b) { return a.seq < b.seq; });
    for (size_t i = 0; i < kept.size() - kCapacity; ++i) remove(kept[i].id);
  }
  return gone;
}

}  // namespace corva
