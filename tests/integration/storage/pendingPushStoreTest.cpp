// The pending pushes of desktop notifications on real files: private, capped in arrival order,
// gone after a day, blind to files it did not write, and never a path for a caller's id.
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <set>

#include "desktop/storage/pendingPushStore.h"
#include "storageTestSupport.h"

namespace corva {
namespace {

using nlohmann::json;
using testing::LogCapture;
using testing::modeOf;
using testing::namesIn;
using testing::readFile;
using testing::TempFolder;
using testing::writeFile;
using Outcome = PendingPushStore::Outcome;
using namespace std::chrono_literals;

json push(int n) { return {{"aps", {{"alert", "push " + std::to_string(n)}}}, {"i", n}}; }

// A store on a real folder with a clock the test sets.
class PendingPushStoreTest : public ::testing::Test {
 protected:
  std::string id() {
    auto fresh = PendingPushStore::newId();
    EXPECT_TRUE(fresh);
    return fresh.value_or("");
  }
  std::string fileOf(const std::string& id) const { return folder + "/" + id + ".json"; }
  std::vector<std::string> waiting() const {
    std::vector<std::string> ids;
    for (const auto& name : namesIn(folder)) {
      if (name.size() == 37 && name.ends_with(".json")) ids.push_back(name.substr(0, 32));
    }
    return ids;
  }

  TempFolder temp;
  std::string folder = temp.path() + "/Library/PushNotifications";
  // Starts at the real time: damaged files are aged by their real modification time.
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  PendingPushStore store{folder, [this] { return now; }};
};

TEST_F(PendingPushStoreTest, AKeptPushIsPrivateAndIsShownOnce) {
  const std::string a = id();
  const std::string b = id();
  EXPECT_NE(a, b);
  for (const auto& fresh : {a, b}) EXPECT_TRUE(PendingPushStore::isValidId(fresh)) << fresh;

  ASSERT_TRUE(store.save(a, push(1)));
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(temp.path() + "/Library"), 0700u);
  EXPECT_EQ(modeOf(fileOf(a)), 0600u);
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{a + ".json"}) << "no temp file left";

  auto taken = store.take(a);
  ASSERT_EQ(taken.outcome, Outcome::Found);
  EXPECT_EQ(taken.payload, push(1));
  EXPECT_TRUE(namesIn(folder).empty());
  EXPECT_EQ(store.take(a).outcome, Outcome::Unknown) << "a second click shows nothing";
  EXPECT_EQ(store.take(b).outcome, Outcome::Unknown) << "an id that was never kept";
}

TEST_F(PendingPushStoreTest, AnExistingFolderWithWiderRightsIsNarrowed) {
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_TRUE(store.save(id(), push(1)));
  EXPECT_EQ(modeOf(folder), 0700u);
}

TEST_F(PendingPushStoreTest, OnlyTheLastFiftyArrivalsWaitWhateverTheClockSays) {
  // The clock runs backwards: order comes from arrival, not from the time written.
  std::vector<std::string> ids;
  std::vector<std::string> dropped;
  for (int n = 0; n < 50; ++n) {
    ids.push_back(id());
    now -= 1min;
    ASSERT_TRUE(store.save(ids.back(), push(n), &dropped));
    EXPECT_TRUE(dropped.empty()) << n;
  }
  // A push taken meanwhile frees its place.
  ASSERT_EQ(store.take(ids[10]).outcome, Outcome::Found);
  ids.push_back(id());
  ASSERT_TRUE(store.save(ids.back(), push(50), &dropped));
  EXPECT_TRUE(dropped.empty());
  for (int n = 51; n < 54; ++n) {
    ids.push_back(id());
    ASSERT_TRUE(store.save(ids.back(), push(n), &dropped));
    // The oldest still waiting goes: 0, 1, 2 (10 was taken).
    EXPECT_EQ(dropped, std::vector<std::string>{ids[n - 51]}) << n;
  }
  EXPECT_EQ(waiting().size(), PendingPushStore::kCapacity);
  for (int n = 0; n < 3; ++n) EXPECT_EQ(store.take(ids[n]).outcome, Outcome::Unknown) << n;
  for (int n : {3, 9, 11, 49, 53}) {
    auto taken = store.take(ids[n]);
    ASSERT_EQ(taken.outcome, Outcome::Found) << n;
    EXPECT_EQ(taken.payload, push(n));
  }
}

TEST_F(PendingPushStoreTest, APushExpiresAfterADay) {
  const std::string early = id(), kept = id(), late = id();
  ASSERT_TRUE(store.save(early, push(1)));
  now += 1h;
  ASSERT_TRUE(store.save(kept, push(2)));
  ASSERT_TRUE(store.save(late, push(3)));
  now += 23h - 1s;
  EXPECT_TRUE(store.prune().empty()) << "a day has not passed for any";
  ASSERT_EQ(store.take(kept).outcome, Outcome::Found);

  now += 1s;  // a day after `early` arrived
  EXPECT_EQ(store.prune(), std::vector<std::string>{early});
  EXPECT_EQ(waiting(), std::vector<std::string>{late});
  now += 1h;
  auto taken = store.take(late);
  EXPECT_EQ(taken.outcome, Outcome::Expired);
  EXPECT_TRUE(taken.payload.is_null()) << "an expired push is not handed out";
  EXPECT_TRUE(waiting().empty()) << "and is gone";

  // Saving also drops what expired, and tells which.
  const std::string old = id(), fresh = id();
  ASSERT_TRUE(store.save(old, push(4)));
  now += 24h;
  std::vector<std::string> dropped;
  ASSERT_TRUE(store.save(fresh, push(5), &dropped));
  EXPECT_EQ(dropped, std::vector<std::string>{old});

  // A clock set back by a day does not keep an entry alive either.
  now -= 48h;
  EXPECT_EQ(store.take(fresh).outcome, Outcome::Expired);
}

TEST_F(PendingPushStoreTest, FilesItDidNotWriteAreNeitherShownNorCounted) {
  ASSERT_TRUE(std::filesystem::create_directories(folder));
  const std::string entry =
      json{{"seq", 1}, {"arrived", 0}, {"payload", push(99)}}.dump();  // well formed but old
  const std::string outside = temp.path() + "/outside.json";
  writeFile(
      outside,
      json{{"seq", 1},
           {"arrived",
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count()},
           {"payload", push(98)}}
          .dump());
  // Files under the store's names that it cannot have written.
  const std::string notJson = id(), noPayload = id(), link = id(), folderNamed = id(), fifo = id(),
                    huge = id();
  writeFile(fileOf(notJson), "{\"seq\":1,\"arr");
  writeFile(fileOf(noPayload), json{{"seq", 2}, {"arrived", 0}}.dump());
  ASSERT_EQ(::symlink(outside.c_str(), fileOf(link).c_str()), 0);
  ASSERT_TRUE(std::filesystem::create_directory(fileOf(folderNamed)));
  ASSERT_EQ(::mkfifo(fileOf(fifo).c_str(), 0600), 0);
  writeFile(fileOf(huge),
            json{{"seq", 3}, {"arrived", 0}, {"payload", {{"x", std::string(70000, 'a')}}}}.dump());
  // Foreign names: left alone whatever they hold.
  const std::vector<std::string> foreign{"notes.txt", "ABCDEF0123456789ABCDEF0123456789.json",
                                         id() + ".json.bak", id().substr(0, 31) + ".json"};
  for (const auto& name : foreign) writeFile(folder + "/" + name, entry);

  // Fifty real pushes all wait: the damaged files take no place.
  std::vector<std::string> ids;
  for (int n = 0; n < 50; ++n) {
    ids.push_back(id());
    std::vector<std::string> dropped;
    ASSERT_TRUE(store.save(ids.back(), push(n), &dropped));
    EXPECT_TRUE(dropped.empty()) << n;
  }
  for (const auto& name : foreign) {
    EXPECT_EQ(readFile(folder + "/" + name), entry) << name;
  }
  for (const auto& damaged : {notJson, noPayload, link, folderNamed, fifo, huge}) {
    auto taken = store.take(damaged);
    EXPECT_EQ(taken.outcome, Outcome::Damaged) << damaged;
    EXPECT_TRUE(taken.payload.is_null());
  }
  EXPECT_TRUE(std::filesystem::exists(outside)) << "a link is never followed";
  EXPECT_EQ(store.take(ids[0]).payload, push(0));

  // Damaged files go once they are a day old; foreign files never. A save that died half-way
  // leaves a temp file, removed once its writer is gone.
  const std::string stale = id();
  writeFile(fileOf(stale), "garbage");
  const std::string unfinished = folder + "/." + id() + ".json.tmp-999999999-0";
  writeFile(unfinished, "{\"seq\":");
  now = std::chrono::system_clock::now();
  EXPECT_TRUE(store.prune().empty());
  EXPECT_TRUE(std::filesystem::exists(fileOf(stale))) << "a fresh damaged file stays";
  EXPECT_FALSE(std::filesystem::exists(unfinished));
  timeval old[2] = {{std::time(nullptr) - 2 * 86400, 0}, {std::time(nullptr) - 2 * 86400, 0}};
  ASSERT_EQ(::utimes(fileOf(stale).c_str(), old), 0);
  auto gone = store.prune();
  EXPECT_NE(std::find(gone.begin(), gone.end(), stale), gone.end());
  EXPECT_FALSE(std::filesystem::exists(fileOf(stale)));
  for (const auto& name : foreign) EXPECT_TRUE(std::filesystem::exists(folder + "/" + name));
}

TEST_F(PendingPushStoreTest, AnIdThatIsNotExactlyOursIsRefusedBeforeAnyFileIsTouched) {
  // A real entry outside the folder: reachable only through a path in the id.
  const std::string victim = temp.path() + "/Library/victim";
  const std::string valid = id();
  ASSERT_TRUE(store.save(valid, push(7)));
  ASSERT_TRUE(std::filesystem::copy_file(fileOf(valid), victim + ".json"));
  const std::string upper = [&] {
    std::string s = valid;
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s == valid ? "A" + valid.substr(1) : s;
  }();
  const std::vector<std::string> refused{
      "",
      "../victim",
      "../../Library/victim",
      "/" + valid,
      valid + "/",
      valid + ".json",
      valid + "\n",
      valid.substr(0, 31),
      valid + "0",
      upper,
      valid.substr(0, 30) + "..",
      valid.substr(0, 16) + "/" + valid.substr(17),
      valid.substr(0, 31) + "g",
      std::string(valid.substr(0, 31)) + '\0',
      "０" + valid.substr(3),  // a full-width digit
      push(7).dump(),
  };
  for (const auto& target : refused) {
    EXPECT_EQ(store.take(target).outcome, Outcome::Malformed) << json(target).dump();
    EXPECT_FALSE(store.save(target, push(8))) << json(target).dump();
  }
  EXPECT_TRUE(std::filesystem::exists(victim + ".json"));
  EXPECT_EQ(namesIn(folder), std::vector<std::string>{valid + ".json"});
  // Control: the same content under a real id is shown.
  EXPECT_EQ(store.take(valid).payload, push(7));
}

TEST_F(PendingPushStoreTest, APushTooLargeToKeepIsRefusedAndLogged) {
  LogCapture log;
  const std::string big = id();
  json payload = {{"aps", {{"alert", std::string(PendingPushStore::kMaxPayloadBytes, 'x')}}}};
  EXPECT_FALSE(store.save(big, payload));
  EXPECT_TRUE(log.contains("is not kept"));
  EXPECT_TRUE(waiting().empty());
  // Control: one that fits is kept.
  payload["aps"]["alert"] = std::string(PendingPushStore::kMaxPayloadBytes - 100, 'x');
  EXPECT_TRUE(store.save(big, payload));
  EXPECT_EQ(store.take(big).payload, payload);
}

}  // namespace
}  // namespace corva
