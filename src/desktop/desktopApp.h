// The Linux shell: a single-instance GtkApplication that hosts the app delegate, its window
// and the automation channel.
#pragma once
#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/appDelegate.h"
#include "app/automation.h"
#include "app/sceneDelegate.h"
#include "desktop/glibMainQueue.h"
#include "desktop/gref.h"
#include "desktop/linuxDevice.h"
#include "desktop/options.h"
#include "desktop/windowShortcuts.h"
#include "platform/imageCodec.h"
#include "platform/signIn.h"
#include "platform/sound.h"
#include "platform/webView.h"
#include "services/safeLauncher.h"
#include "services/services.h"

namespace corva {

class ExtraTrust;
struct DesktopFolders;

class GtkRenderer;
class AutomationServer;
class LinuxNotificationCenter;
class PendingPushStore;
class PushClient;

class DesktopApp {
 public:
  explicit DesktopApp(Options options);
  ~DesktopApp();
  int run(const char* argv0);

 private:
  static void onStartup(GApplication*, gpointer self);
  static void onActivate(GApplication*, gpointer self);
  static void onOpen(GApplication*, GFile** files, int count, const char*, gpointer self);
  static void onShutdown(GApplication*, gpointer self);
  void launch(std::optional<std::string> url, std::optional<std::string> pushPayload = {});
  // The launch's steps, in this order.
  DesktopFolders prepareFolders();
  void describeServices(const DesktopFolders& folders);
  void startEngine(const DesktopFolders& folders);
  void makeServices();
  // The delegate hears of the launch (the URL or push it was started for) unless in the gallery.
  void launchDelegate(std::optional<std::string> url, std::optional<std::string> pushPayload);
  // The payload in --launch-push's file, absent (and logged) when it cannot be read.
  std::optional<std::string> readLaunchPush() const;
  void makeWindow();
  void hookSignals();
  void openAutomationChannel();
  void present();
  void startPush();
  static void onOpenPush(GSimpleAction*, GVariant* parameter, gpointer self);
  // The pushes whose desktop notifications wait for a click; needed before the launch too.
  PendingPushStore& pendingPushes();
  void lifecycle(const std::string& event);
  // Cancels what background threads wait on and joins them; safe to call more than once.
  void stopBackgroundWork();
  void quit();
  // The window took another size: it is the screen now.
  void screenResized(Size size);
  WindowCommands windowCommands();
  // An alert on screen has the keyboard: the window's shortcuts stand aside.
  bool dialogHoldsKeyboard() const;
  std::string applicationId() const;

  Options m_options;
  GRef<GtkApplication> m_app;
  GlibMainQueue m_queue;
  LinuxDevice m_device;
  std::unique_ptr<KeychainItemStore> m_keychain;
  std::shared_ptr<ExtraTrust> m_extraTrust;  // --trust-cert, shared by everything that speaks TLS
  std::unique_ptr<HttpClient> m_http;
  std::unique_ptr<Reachability> m_reachability;
  std::unique_ptr<WebViewFactory> m_webViews;
  std::unique_ptr<UrlLauncher> m_platformLauncher;
  std::unique_ptr<SafeLauncher> m_launcher;
  std::unique_ptr<ImageCodec> m_imageCodec;
  std::unique_ptr<IdentityTokenDecoder> m_tokenDecoder;
  std::unique_ptr<SignInService> m_signIn;
  std::unique_ptr<SoundPlayer> m_sound;
  std::unique_ptr<PendingPushStore> m_pendingPushes;
  std::unique_ptr<LinuxNotificationCenter> m_notifications;
  std::unique_ptr<PushClient> m_push;
  Services m_services;
  std::unique_ptr<AppDelegate> m_delegate;
  std::unique_ptr<SceneDelegate> m_scene;
  GtkWindow* m_window = nullptr;
  std::unique_ptr<GtkRenderer> m_renderer;
  std::unique_ptr<Automation> m_automation;
  std::unique_ptr<AutomationServer> m_automationServer;
  std::shared_ptr<UIWindow> m_galleryWindow;
  bool m_launched = false;
  bool m_terminated = false;
  bool m_minimized = false;
  // Whether the window is in front, as the life-cycle events last said.
  bool m_active = true;
};

}  // namespace corva
