// The pushes whose desktop notifications are still waiting for a click. A notification's action
// carries only an opaque id; the payload stays here, one private file per id, so that nobody on
// the session bus can hand the app a push of their own, and so that it survives the app quitting
// (a desktop may start the app for the action later).
//
// Called on the main thread only. No GLib: tests use it on real files with their own clock.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corva {

class PendingPushStore {
 public:
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  static constexpr size_t kCapacity = 50;
  static constexpr std::chrono::hours kLifetime{24};
  // Pushes are a few KiB; anything past this is not kept (and never read back).
  static constexpr size_t kMaxPayloadBytes = 64 * 1024;

  // `folder` holds nothing but this store's files; it is created 0700 on the first save.
  explicit PendingPushStore(
      std::string folder, WallClock now = [] { return std::chrono::system_clock::now(); });

  // A fresh id: 128 random bits as 32 lowercase hex digits; absent when the system gives no
  // randomness.
  static std::optional<std::string> newId();
  // Exactly the form newId() makes, nothing else: a valid id is always a plain file name.
  static bool isValidId(std::string_view text);

  // Keeps `payload` under `id` (file 0600, written atomically), then drops what expired and,
  // past kCapacity, the oldest arrivals. False when it could not be kept. `dropped` receives
  // the ids that went, so their notifications can be withdrawn.
  bool save(const std::string& id, const nlohmann::json& payload,
            std::vector<std::string>* dropped = nullptr);

  enum class Outcome { Found, Malformed, Unknown, Expired, Damaged };
  struct Taken {
    Outcome outcome = Outcome::Unknown;
    nlohmann::json payload;  // set when Found
  };
  // The payload kept under `id`, removed from the store: a push is shown once.
  Taken take(std::string_view id);

  // Drops expired entries (and damaged ones older than the lifetime) and, past kCapacity, the
  // oldest arrivals; answers the ids that went.
  std::vector<std::string> prune();

  const std::string& folder() const { return m_folder; }

 private:
  struct Entry {
    std::string id;
    bool damaged = false;
    unsigned long long seq = 0;
    std::chrono::system_clock::time_point arrived;
  };
  std::string pathOf(std::string_view id) const;
  std::vector<Entry> list() const;
  bool expired(std::chrono::system_clock::time_point arrived) const;
  std::vector<std::string> prune(std::vector<Entry> entries);

  std::string m_folder;
  WallClock m_now;
};

}  // namespace corva
