/*
 * Runs the app as a GTK application. The GApplication signals decide when to launch, and launch
 * builds everything in a fixed order: folders, the services record, the web engine, the services,
 * the app delegate, the window, signal hooks, the automation channel, and finally showing the
 * window. Each step fills m_services for the steps after it, so the engine reads the bundle, the
 * services use the extra trust, and the delegate finds them installed. Window focus, minimising,
 * shutdown and Unix signals become the delegate's life-cycle calls through lifecycle. Background
 * work is stopped before the services it uses are destroyed.
 */
#include "desktop/desktopApp.h"

#include <glib-unix.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "app/galleryViewController.h"
#include "desktop/automationServer.h"
#include "desktop/desktopFolders.h"
#include "desktop/gioUrlLauncher.h"
#include "desktop/gtkRenderer.h"
#include "desktop/installLayout.h"
#include "desktop/jwt/cppJwtTokenDecoder.h"
#include "desktop/linuxNotificationCenter.h"
#include "desktop/net/gioReachability.h"
#include "desktop/net/soupHttpClient.h"
#include "desktop/oidcSignIn.h"
#include "desktop/pixbufImageCodec.h"
#include "desktop/sound/linuxSoundPlayer.h"
#include "desktop/storage/keychainStoreFactory.h"
#include "desktop/storage/pendingPushStore.h"
#include "desktop/storage/plistSettingsBackend.h"
#include "desktop/webkitWebView.h"
#include "platform/atomicFile.h"
#include "platform/log.h"
#include "platform/url.h"
#include "push/pushClient.h"
#include "services/backgroundWork.h"
#include "services/globalInfo.h"
#include "services/globalObject.h"
#include "ui/notificationCenter.h"
#include "ui/uiApplication.h"
#include "ui/uiImageNamed.h"
#include "web/mainView.h"

namespace corva {

// The table of packaged resource digests, handed to the services for the start-up check.
const std::vector<std::pair<std::string, std::string>>& packagedResourceDigests();

DesktopApp::DesktopApp(Options options)
    : m_options(std::move(options)), m_device(m_options.screen) {}

// Background work stops first, while the services it uses still exist. The application's handlers
// carry this object as their data, so they are disconnected before it goes.
DesktopApp::~DesktopApp() {
  stopBackgroundWork();
  m_automationServer.reset();
  m_renderer.reset();
  if (m_app) g_signal_handlers_disconnect_by_data(m_app.get(), this);
}

std::string DesktopApp::applicationId() const {
  // One running instance per data folder.
  std::string id = "com.corvatrade.corvamall";
  // The default data folder keeps the plain id. Any other folder appends a hash of its path, so
  // two data folders run as two instances, while a second start on the same folder reaches the
  // running one.
  std::string defaultDir = chooseDesktopFolders(std::nullopt, processEnvironment()).data;
  if (m_options.dataDir != defaultDir) {
    char suffix[16];
    // The 32-bit string hash is printed as eight hex digits after ".d".
    std::snprintf(suffix, sizeof suffix, ".d%08x", g_str_hash(m_options.dataDir.c_str()));
    id += suffix;
  }
  return id;
}

int DesktopApp::run(const char* argv0) {
  m_app = GRef<GtkApplication>::adopt(
      gtk_application_new(applicationId().c_str(), G_APPLICATION_HANDLES_OPEN));
  g_signal_connect(m_app.get(), "startup", G_CALLBACK(&DesktopApp::onStartup), this);
  g_signal_connect(m_app.get(), "activate", G_CALLBACK(&DesktopApp::onActivate), this);
  g_signal_connect(m_app.get(), "open", G_CALLBACK(&DesktopApp::onOpen), this);
  g_signal_connect(m_app.get(), "shutdown", G_CALLBACK(&DesktopApp::onShutdown), this);
  // A desktop notification's default action names its pending push.
  auto openPush = GRef<GSimpleAction>::adopt(
      g_simple_action_new(LinuxNotificationCenter::kOpenPushAction, G_VARIANT_TYPE_STRING));
  g_signal_connect(openPush.get(), "activate", G_CALLBACK(&DesktopApp::onOpenPush), this);
  g_action_map_add_action(G_ACTION_MAP(m_app.get()), G_ACTION(openPush.get()));
  // Our own options are parsed already; GApplication sees the URLs only.
  std::vector<char*> args{const_cast<char*>(argv0)};
  static char service[] = "--gapplication-service";
  if (m_options.gapplicationService) args.push_back(service);
  for (auto& url : m_options.urls) args.push_back(url.data());
  args.push_back(nullptr);
  return g_application_run(G_APPLICATION(m_app.get()), static_cast<int>(args.size() - 1),
                           args.data());
}

// Marks on the start-up timeline (startup_bench --timeline).
void DesktopApp::onStartup(GApplication*, gpointer) { diag("corvamall: GTK ready"); }

void DesktopApp::onActivate(GApplication*, gpointer self) {
  auto* app = static_cast<DesktopApp*>(self);
  // The first activate launches; a later one, from a second start, only brings the window forward.
  if (!app->m_launched) {
    app->launch(std::nullopt);
  } else if (app->m_window) {
    gtk_window_present(app->m_window);
  }
}

void DesktopApp::onOpen(GApplication*, GFile** files, int count, const char*, gpointer self) {
  auto* app = static_cast<DesktopApp*>(self);
  std::vector<std::string> uris;
  for (int i = 0; i < count; ++i) {
    GCharPtr uri(g_file_get_uri(files[i]));
    if (uri) uris.emplace_back(uri.get());
  }
  // Before launch, the first URL becomes the launch URL and the rest are opened afterwards; once
  // launched, every URL goes to the delegate.
  size_t first = 0;
  if (!app->m_launched) {
    app->launch(uris.empty() ? std::nullopt : std::optional<std::string>(uris[0]));
    first = 1;
  }
  for (size_t i = first; i < uris.size(); ++i) app->m_delegate->openURL(uris[i], {});
}

void DesktopApp::onOpenPush(GSimpleAction*, GVariant* parameter, gpointer self) {
  auto* app = static_cast<DesktopApp*>(self);
  // A missing parameter becomes an empty target.
  std::string target = parameter ? g_variant_get_string(parameter, nullptr) : "";
  if (!app->m_launched) {
    // Started for the notification (D-Bus activation): the push it names is in the launch
    // options. Anything else starts nothing; the service then ends by itself.
    auto payload = LinuxNotificationCenter::claimNotification(G_APPLICATION(app->m_app.get()),
                                                              app->pendingPushes(), target);
    if (payload) {
      app->launch(std::nullopt,
                  payload->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    return;
  }
  // The notification center exists only after launch, when startPush has made it.
  if (!app->m_notifications) return;
  auto payload = app->m_notifications->claimNotification(target);
  if (!payload) return;
  if (app->m_window) gtk_window_present(app->m_window);
  // The app is marked active before the push is shown, since the notification center reads
  // m_active through the callback given to it in startPush.
  app->m_active = true;
  app->m_notifications->showNotifiedPush(*payload);
}

PendingPushStore& DesktopApp::pendingPushes() {
  // The store is made on first use, because onOpenPush may need it before launch, when nothing
  // else is built.
  if (!m_pendingPushes) {
    m_pendingPushes =
        std::make_unique<PendingPushStore>(m_options.dataDir + "/Library/PushNotifications");
  }
  return *m_pendingPushes;
}

void DesktopApp::startPush() {
  const Bundle& bundle = m_services.bundle;
  // A push service named on the command line overrides the bundle's. With neither, no push channel
  // is made, but the notification center and the push client still are.
  std::string base =
      m_options.pushService.empty() ? bundle.string("CorvaPushServiceURL") : m_options.pushService;
  std::string appKey = bundle.string("CorvaPushAppKey");
  const std::string library = m_options.dataDir + "/Library";
  auto channel = base.empty()
                     ? nullptr
                     : std::make_unique<PushChannel>(*m_http, base, appKey,
                                                     library + "/pushChannel.token", m_extraTrust);
  m_notifications = std::make_unique<LinuxNotificationCenter>(
      G_APPLICATION(m_app.get()), std::move(channel), applicationId(), [this] { return m_active; },
      pendingPushes());
  m_services.notifications = m_notifications.get();
  m_push = std::make_unique<PushClient>(
      *m_http, m_queue, std::make_shared<PlistSettingsBackend>(library + "/pushClient.plist"),
      PushClient::Config{appKey, base}, [] { return GlobalObject::getKeychainItemForKey("UDID"); });
  m_services.push = m_push.get();
}

void DesktopApp::launch(std::optional<std::string> url, std::optional<std::string> pushPayload) {
  // The flag is set before the steps run, so any later activate or open takes the already-launched
  // path.
  m_launched = true;
  const DesktopFolders folders = prepareFolders();
  describeServices(folders);
  startEngine(folders);
  makeServices();
  launchDelegate(std::move(url), std::move(pushPayload));
  makeWindow();
  hookSignals();
  openAutomationChannel();
  present();
}

DesktopFolders DesktopApp::prepareFolders() {
  const std::string& dataDir = m_options.dataDir;
  // The empty suffix stands for the data folder itself; a folder that cannot be made is logged and
  // the start goes on.
  for (const char* sub : {"", "/Documents", "/Library/Preferences", "/tmp"}) {
    if (!makePrivateDirectories(dataDir + sub))
      diag("corvamall: cannot create %s%s", dataDir.c_str(), sub);
  }
  // Before the engine starts: its cache may still be in the data folder.
  return settleDesktopFolders(
      chooseDesktopFolders(m_options.oneFolder ? std::optional(dataDir) : std::nullopt,
                           processEnvironment()),
      oneFolderLayout(dataDir));
}

void DesktopApp::describeServices(const DesktopFolders& folders) {
  m_services.queue = &m_queue;
  // The same queue serves as the clock.
  m_services.clock = &m_queue;
  m_services.device = &m_device;
  const std::string resources = resourceDir();
  diag("corvamall: resources in %s", resources.c_str());
  m_services.bundle = Bundle::load(resources);
  m_services.paths = pathsFor(folders);
  m_services.resourceDigests = packagedResourceDigests();
  m_services.storeBase = m_options.store;
  m_services.pageTimeout = std::chrono::seconds(m_options.pageTimeoutSeconds);
  m_services.beaconBase = m_options.beacon;
  // One extra authority (a staging or test store) for the HTTP client, the container and the
  // sign-in sheet alike.
  m_extraTrust =
      m_options.trustCert.empty() ? nullptr : std::make_shared<ExtraTrust>(m_options.trustCert);
}

void DesktopApp::startEngine(const DesktopFolders& folders) {
  // The engine's processes start first: they take longest to come up, and come up while the
  // rest of the start, the intro and the gate run; the container adopts the warm view.
  auto webViews = std::make_unique<WebKitWebViewFactory>(
      m_options.dataDir, folders.engineCache, m_extraTrust,
      originOf(globalInfo::storeBase(m_services.bundle, m_options.store)),
      appHeaders(m_services.bundle.string("CFBundleVersion")));
  // In gallery mode the engine is made but not warmed up.
  if (!m_options.gallery) {
    webViews->warmUp();
    diag("corvamall: engine started");
  }
  m_webViews = std::move(webViews);
  m_services.webViews = m_webViews.get();
}

void DesktopApp::makeServices() {
  m_http = std::make_unique<SoupHttpClient>(m_extraTrust);
  m_services.http = m_http.get();
  m_reachability = std::make_unique<GioReachability>();
  m_services.reachability = m_reachability.get();
  m_platformLauncher =
      std::make_unique<GioUrlLauncher>(m_options.recordLaunches, gdk_display_get_default());
  m_launcher = std::make_unique<SafeLauncher>(*m_platformLauncher);
  m_services.launcher = m_launcher.get();
  m_imageCodec = std::make_unique<PixbufImageCodec>();
  m_services.imageCodec = m_imageCodec.get();
  m_tokenDecoder = std::make_unique<CppJwtTokenDecoder>();
  m_services.tokenDecoder = m_tokenDecoder.get();
  m_signIn = std::make_unique<OidcSignIn>(
      OidcSettings{.issuer = m_options.signInProvider.empty()
                                 ? m_services.bundle.string("CorvaSignInProviderURL")
                                 : m_options.signInProvider,
                   .clientId = m_services.bundle.string("CorvaSignInClientID"),
                   .redirectUri = m_services.bundle.string("CorvaSignInRedirectURI"),
                   .extraTrust = m_extraTrust},
      *m_http, *m_tokenDecoder, m_queue);
  m_services.signIn = m_signIn.get();
  m_sound = std::make_unique<LinuxSoundPlayer>();
  m_services.sound = m_sound.get();
  m_services.exitProcess = [this](int status) {
    // Ends at once, as the platform's exit does: no termination event.
    m_services.userDefaults->synchronize();
    stopBackgroundWork();
    std::exit(status);
  };
  m_services.userDefaults = std::make_shared<UserDefaults>(
      std::make_shared<PlistSettingsBackend>(m_options.dataDir + "/Library/Preferences/" +
                                             m_services.bundle.bundleIdentifier() + ".plist"));
  m_keychain = makeKeychainItemStore(m_options.dataDir);
  m_services.keychain = m_keychain.get();
  // The record is installed before startPush and before the delegate is made; from here on, code
  // that reaches the services globally finds them filled.
  Services::install(&m_services);
  startPush();
}

void DesktopApp::launchDelegate(std::optional<std::string> url,
                                std::optional<std::string> pushPayload) {
  UIApplication& uiApp = UIApplication::shared();
  uiApp.device = &m_device;
  uiApp.safeAreaBottomInset = m_options.safeAreaBottom;
  UIView::setAnimationQueue(&m_queue);
  setImageResourceDirectory(m_services.bundle.resourceDir());
  mainView::setBuildsTabBar(m_options.tabBar);

  m_delegate = std::make_unique<AppDelegate>(m_services);
  // The gallery builds its own window in makeWindow and never runs the delegate's launch, so the
  // URL and the launch push are dropped.
  if (m_options.gallery) return;
  LaunchOptions launchOptions;
  launchOptions.url = std::move(url);
  // A payload passed in from a notification takes precedence over the --launch-push file.
  if (!pushPayload && !m_options.launchPush.empty()) pushPayload = readLaunchPush();
  if (pushPayload) {
    auto payload = nlohmann::json::parse(*pushPayload, nullptr, false);
    // Text that is not JSON is logged, and the launch goes on without a push.
    if (payload.is_discarded()) {
      diag("corvamall: the launch push is not JSON; ignored");
    } else {
      launchOptions.remoteNotification = std::move(payload);
    }
  }
  m_delegate->didFinishLaunchingWithOptions(launchOptions);
}

std::optional<std::string> DesktopApp::readLaunchPush() const {
  GCharPtr contents;
  gsize length = 0;
  GErrorPtr error;
  char* raw = nullptr;
  if (!g_file_get_contents(m_options.launchPush.c_str(), &raw, &length, GErrorOut(error))) {
    diag("corvamall: --launch-push: %s", error ? error->message : "unreadable");
    return std::nullopt;
  }
  // The buffer from g_file_get_contents is handed to `contents`, which frees it when the function
  // returns.
  contents.reset(raw);
  // The string is built with the length, so the text is taken exactly as read, including any NUL
  // byte.
  return std::string(raw, length);
}

void DesktopApp::makeWindow() {
  // The window belongs to the GtkApplication, which keeps running while the window is open.
  m_window = GTK_WINDOW(gtk_application_window_new(m_app.get()));
  gtk_window_set_title(m_window,
                       m_services.bundle.string("CFBundleDisplayName", "corvamall").c_str());
  // No default size: the window opens at what the screen's views ask for (the phone size,
  // which the start's pictures are chosen by), and may then be resized down to a floor.
  gtk_window_set_resizable(m_window, TRUE);
  auto resized = [this](Size size) { screenResized(size); };

  if (m_options.gallery) {
    // The native menus on their own: no intro, no container.
    m_galleryWindow = std::make_shared<UIWindow>(UIApplication::shared().screenBounds());
    m_galleryWindow->setRootViewController(std::make_shared<GalleryViewController>());
    m_galleryWindow->makeKeyAndVisible();
    m_delegate->window = m_galleryWindow;
    m_renderer = std::make_unique<GtkRenderer>(m_window, m_galleryWindow, resized);
  } else {
    m_scene = std::make_unique<SceneDelegate>(m_services);
    // A default UIScene is a window scene, so the scene delegate builds its window here.
    m_scene->willConnectToSession(UIScene{});
    m_renderer = std::make_unique<GtkRenderer>(m_window, m_scene->window, resized);
  }
  installWindowShortcuts(m_window, windowCommands());
}

void DesktopApp::hookSignals() {
  // Window focus changes become the active and resign events.
  g_signal_connect(
      m_window, "notify::is-active", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer self) {
        static_cast<DesktopApp*>(self)->lifecycle(gtk_window_is_active(GTK_WINDOW(w)) ? "active"
                                                                                      : "resign");
      }),
      this);
  // The unary plus turns the lambda into a plain function pointer, which the C callback API needs;
  // it captures nothing.
  auto quitOnSignal = +[](gpointer self) {
    static_cast<DesktopApp*>(self)->quit();
    // Returning G_SOURCE_REMOVE removes the signal source after it has run once.
    return G_SOURCE_REMOVE;
  };
  g_unix_signal_add(SIGTERM, quitOnSignal, this);
  g_unix_signal_add(SIGINT, quitOnSignal, this);
}

void DesktopApp::openAutomationChannel() {
  // With no socket path given, no channel is made.
  if (m_options.automationSocket.empty()) return;
  Automation::Hooks hooks;
  hooks.screenshot = [this](const std::string& path, std::function<void(std::string)> done) {
    m_renderer->screenshot(path, std::move(done));
  };
  hooks.quit = [this] { quit(); };
  hooks.lifecycle = [this](const std::string& event) { lifecycle(event); };
  hooks.opened = [this] { return m_launcher->opened(); };
  hooks.dialogHoldsKeyboard = [this] { return dialogHoldsKeyboard(); };
  // Gives an empty name when the window has no renderer yet.
  hooks.renderer = [this]() -> std::string {
    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(m_window));
    return renderer ? G_OBJECT_TYPE_NAME(renderer) : "";
  };
  m_automation = std::make_unique<Automation>(*m_delegate, m_services, std::move(hooks));
  m_automationServer = std::make_unique<AutomationServer>(*m_automation);
  if (!m_automationServer->start(m_options.automationSocket)) {
    // Asked for and not there: whoever drives the app would wait for a socket for nothing.
    diag("corvamall: no automation channel at %s; ending", m_options.automationSocket.c_str());
    // This goes through exitProcess, so the settings are synced and background threads joined
    // before the exit with status 2.
    m_services.exitProcess(2);
  }
}

void DesktopApp::present() {
  g_signal_connect(m_window, "map", G_CALLBACK(+[](GtkWidget*, gpointer) {
                     // The static flag limits the log line to the first mapping in the process.
                     static bool logged = false;
                     if (!std::exchange(logged, true)) diag("corvamall: window mapped");
                   }),
                   nullptr);
  gtk_window_present(m_window);
  // Minimising the window stands for going to the background.
  if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(m_window))) {
    g_signal_connect(
        surface, "notify::state", G_CALLBACK(+[](GObject* s, GParamSpec*, gpointer self) {
          auto* app = static_cast<DesktopApp*>(self);
          bool minimized = gdk_toplevel_get_state(GDK_TOPLEVEL(s)) & GDK_TOPLEVEL_STATE_MINIMIZED;
          // The state notification fires for other state changes as well; only a change in the
          // minimised flag counts.
          if (minimized == app->m_minimized) return;
          app->m_minimized = minimized;
          app->lifecycle(minimized ? "background" : "foreground");
        }),
        this);
  }
}

void DesktopApp::lifecycle(const std::string& event) {
  if (!m_delegate) return;
  // m_active drops on resign and background and comes back only on active; foreground alone does
  // not set it.
  if (event == "resign" || event == "background") m_active = false;
  if (event == "active") m_active = true;
  if (event == "resign")
    m_delegate->applicationWillResignActive();
  else if (event == "background")
    m_delegate->applicationDidEnterBackground();
  else if (event == "foreground")
    m_delegate->applicationWillEnterForeground();
  else if (event == "active")
    m_delegate->applicationDidBecomeActive();
  else if (event == "terminate" && !m_terminated) {
    m_terminated = true;
    diag("corvamall: quitting: applicationWillTerminate, then the settings are saved");
    m_delegate->applicationWillTerminate();
    m_services.userDefaults->synchronize();
  }
  // Of the events, only background and foreground are also posted to the notification center.
  if (event == "background" || event == "foreground") {
    NotificationCenter::defaultCenter().postNotificationName(
        event == "background" ? kUIApplicationDidEnterBackgroundNotification
                              : kUIApplicationWillEnterForegroundNotification);
  }
}

void DesktopApp::quit() { g_application_quit(G_APPLICATION(m_app.get())); }

void DesktopApp::screenResized(Size size) {
  // If the size is unchanged, nothing is logged or passed on.
  if (size == m_device.screen()) return;
  diag("corvamall: the window is now %gx%g", size.width, size.height);
  m_device.setScreen(size);
  UIApplication::shared().screenDidResize(size);
}

bool DesktopApp::dialogHoldsKeyboard() const { return m_renderer && m_renderer->dialogShown(); }

WindowCommands DesktopApp::windowCommands() {
  WindowCommands commands;
  // The container's page, when it is up (not during the start-up gate).
  auto page = [this]() -> corva::mainView* {
    return m_delegate && m_delegate->mainView && m_delegate->mainView->isViewLoaded()
               ? m_delegate->mainView.get()
               : nullptr;
  };
  commands.reload = [page] {
    if (auto* container = page()) container->reloadPage();
  };
  commands.back = [page] {
    if (auto* container = page()) container->goBackInHistory();
  };
  commands.forward = [page] {
    if (auto* container = page()) container->goForwardInHistory();
  };
  commands.zoom = [page](int direction) {
    if (auto* container = page()) container->zoomPage(direction);
  };
  // The same way out as any other quit: the delegate hears of it and the settings are saved.
  commands.quit = [this] { quit(); };
  // Shortcuts stand aside while a dialog holds the keyboard.
  commands.blocked = [this] { return dialogHoldsKeyboard(); };
  return commands;
}

void DesktopApp::onShutdown(GApplication*, gpointer self) {
  auto* app = static_cast<DesktopApp*>(self);
  // In order: the delegate's termination and the settings save, then no more automation requests,
  // then background threads are stopped.
  app->lifecycle("terminate");
  app->m_automationServer.reset();
  app->stopBackgroundWork();
}

void DesktopApp::stopBackgroundWork() {
  // Threads still blocked in a request are released, then joined while the services live.
  GlobalObject::stopServiceCalls();
  if (m_http) m_http->cancelBlocking();
  joinBackgroundWork();
}

}  // namespace corva
