// The ports the app runs on, made once in main() or by a test, and the app's folders.
#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/bundle.h"
#include "platform/device.h"
#include "platform/http.h"
#include "platform/keychain.h"
#include "platform/mainQueue.h"
#include "platform/reachability.h"
#include "platform/userDefaults.h"

namespace corva {

class UrlLauncher;
class ImageCodec;
class SoundPlayer;
class WebViewFactory;
class SignInService;
class IdentityTokenDecoder;
class RemoteNotifications;
class PushMessaging;

// The app's sandbox: one data folder with the platform's usual subfolders, and the folders of
// what is only a record or can be fetched again (the desktop keeps those apart).
struct Paths {
  std::string dataDir;
  // "" keeps them in the data folder: the log files in Documents, the image cache in tmp.
  std::string logDir;
  std::string imageCacheDir;

  std::string documents() const { return dataDir + "/Documents"; }
  std::string library() const { return dataDir + "/Library"; }
  std::string tmp() const { return dataDir + "/tmp"; }
  // The per-launch log files.
  std::string logs() const { return logDir.empty() ? documents() : logDir; }
  // Images fetched by URL.
  std::string imageCache() const {
    return imageCacheDir.empty() ? tmp() + "/ImageCache" : imageCacheDir;
  }
};

struct Services {
  MainQueue* queue = nullptr;
  Clock* clock = nullptr;
  Device* device = nullptr;
  KeychainItemStore* keychain = nullptr;
  std::shared_ptr<UserDefaults> userDefaults;  // the standard settings store
  HttpClient* http = nullptr;
  Reachability* reachability = nullptr;
  UrlLauncher* launcher = nullptr;
  ImageCodec* imageCodec = nullptr;
  WebViewFactory* webViews = nullptr;
  SignInService* signIn = nullptr;               // the account provider's sheet
  IdentityTokenDecoder* tokenDecoder = nullptr;  // reads identity tokens' claims
  SoundPlayer* sound = nullptr;
  RemoteNotifications* notifications = nullptr;  // permission, token, pushes, badge
  PushMessaging* push = nullptr;                 // the push-messaging client
  // Ends the process with this status (after the shell's own clean-up).
  std::function<void(int status)> exitProcess;
  Bundle bundle;
  Paths paths;
  // SHA-256 digests (hex) of the packaged resources, recorded at build time; path relative to
  // the resource folder.
  std::vector<std::pair<std::string, std::string>> resourceDigests;
  // Overrides of the packaged store base and beacon base ("" = use the package settings).
  std::string storeBase;
  std::string beaconBase;
  // The thread that runs the main queue (the one that made the services).
  std::thread::id mainThread = std::this_thread::get_id();
  // How long the container waits for a page to answer before it stops the load.
  std::chrono::seconds pageTimeout{60};

  // The bundle the design's singletons (the state store, the shared application) run on.
  // Installed by main() or a test fixture before the first singleton is made.
  static void install(Services* services);
  static Services& current();
};

}  // namespace corva
