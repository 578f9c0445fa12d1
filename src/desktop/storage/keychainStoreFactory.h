// Picks where keychain items live: the Secret Service when one answers, else private files.
#pragma once
#include <chrono>
#include <memory>
#include <string>

#include "platform/keychain.h"

namespace corva {

struct SecretServiceProbe {
  bool usable = false;
  std::string reason;  // why not, for the log
};

// The session bus address from the environment (DBUS_SESSION_BUS_ADDRESS, else the user bus
// socket in XDG_RUNTIME_DIR); empty when there is none. Never starts a bus.
std::string sessionBusAddress();

// Asks the bus at `busAddress` whether a Secret Service is running (without starting one), then,
// through libsecret, whether its default collection exists and is unlocked, so storing never
// waits on a prompt. The whole look is bounded by `timeLimit`: a service that does not answer in
// time is not used.
SecretServiceProbe probeSecretService(
    const std::string& busAddress, std::chrono::milliseconds timeLimit = std::chrono::seconds(1));

// A StickyKeychainStore that uses the Secret Service when the probe succeeds; logs the choice.
std::unique_ptr<KeychainItemStore> makeKeychainItemStore(const std::string& dataDir,
                                                         const std::string& busAddress);
inline std::unique_ptr<KeychainItemStore> makeKeychainItemStore(const std::string& dataDir) {
  return makeKeychainItemStore(dataDir, sessionBusAddress());
}

}  // namespace corva
