#include "desktop/desktopApp.h"

#include <glib-unix.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "app/globalInfo.h"
#include "app/globalObject.h"
#include "desktop/automationServer.h"
#include "desktop/gioUrlLauncher.h"
#include "desktop/gtkRenderer.h"
#include "desktop/net/gioReachability.h"
#include "desktop/net/soupHttpClient.h"
#include "desktop/pixbufImageCodec.h"
#include "desktop/storage/keychainStoreFactory.h"
#include "desktop/storage/plistSettingsBackend.h"
#include "desktop/webkitWebView.h"
#include "platform/log.h"
#include "platform/url.h"
#include "ui/uiApplication.h"
#include "web/mainView.h"

namespace corva {

const std::vector<std::pair<std::string, std::string>>& packagedResourceDigests();

namespace {

std::string resourceDir() {
  if (const char* env = std::getenv("CORVAMALL_RESOURCES"); env && *env) return env;
  if (g_file_test(CORVAMALL_RESOURCE_DIR "/Info.plist", G_FILE_TEST_EXISTS)) {
    return CORVAMALL_RESOURCE_DIR;
  }
  return CORVAMALL_INSTALLED_RESOURCE_DIR;
}

bool makePrivateDir(const std::string& path) {
  return g_mkdir_with_parents(path.c_str(), 0700) == 0;
}

std::string envOr(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

}  // namespace

const char* Options::usage() {
  return "usage: corvamall [--data-dir DIR] [--screen WxH] [--automation SOCKET]\n"
         "                 [--store URL] [--beacon URL] [--trust-cert PEM] [--record-launches]\n"
         "                 [URL...]\n";
}

std::optional<Options> Options::parse(int argc, char** argv, std::string* error) {
  Options o;
  o.dataDir = std::string(g_get_user_data_dir()) + "/corvamall";
  o.store = envOr("CORVAMALL_STORE", "");
  o.trustCert = envOr("CORVAMALL_TRUST_CERT", "");
  o.beacon = envOr("CORVAMALL_BEACON", "");
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      *error = "help";
      return std::nullopt;
    } else if (arg == "--data-dir") {
      if (!value(o.dataDir)) return std::nullopt;
    } else if (arg == "--automation") {
      if (!value(o.automationSocket)) return std::nullopt;
    } else if (arg == "--store") {
      if (!value(o.store)) return std::nullopt;
    } else if (arg == "--beacon") {
      if (!value(o.beacon)) return std::nullopt;
    } else if (arg == "--trust-cert") {
      if (!value(o.trustCert)) return std::nullopt;
    } else if (arg == "--record-launches") {
      o.recordLaunches = true;
    } else if (arg == "--screen") {
      std::string s;
      if (!value(s)) return std::nullopt;
      int w = 0, h = 0;
      char x = 0;
      if (std::sscanf(s.c_str(), "%d%c%d", &w, &x, &h) != 3 || x != 'x' || w < 200 || h < 200 ||
          w > 4000 || h > 4000) {
        *error = "--screen takes WxH, for example 375x667";
        return std::nullopt;
      }
      o.screen = {static_cast<double>(w), static_cast<double>(h)};
    } else if (arg.rfind("--", 0) == 0) {
      *error = "unknown option " + arg;
      return std::nullopt;
    } else {
      o.urls.push_back(arg);
    }
  }
  if (o.dataDir.empty() || o.dataDir[0] != '/') {
    GCharPtr absolute(g_canonicalize_filename(o.dataDir.c_str(), nullptr));
    o.dataDir = absolute.get();
  }
  return o;
}

DesktopApp::DesktopApp(Options options)
    : m_options(std::move(options)), m_device(m_options.screen) {}

DesktopApp::~DesktopApp() {
  m_automationServer.reset();
  m_renderer.reset();
  if (m_app) g_signal_handlers_disconnect_by_data(m_app.get(), this);
}

std::string DesktopApp::applicationId() const {
  // One running instance per data folder.
  std::string id = "com.corvatrade.corvamall";
  std::string defaultDir = std::string(g_get_user_data_dir()) + "/corvamall";
  if (m_options.dataDir != defaultDir) {
    char suffix[16];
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
  // Our own options are parsed already; GApplication sees the URLs only.
  std::vector<char*> args{const_cast<char*>(argv0)};
  for (auto& url : m_options.urls) args.push_back(url.data());
  args.push_back(nullptr);
  return g_application_run(G_APPLICATION(m_app.get()), static_cast<int>(args.size() - 1),
                           args.data());
}

void DesktopApp::onStartup(GApplication*, gpointer) {}

void DesktopApp::onActivate(GApplication*, gpointer self) {
  auto* app = static_cast<DesktopApp*>(self);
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
  size_t first = 0;
  if (!app->m_launched) {
    app->launch(uris.empty() ? std::nullopt : std::optional<std::string>(uris[0]));
    first = 1;
  }
  for (size_t i = first; i < uris.size(); ++i) app->m_delegate->openURL(uris[i], {});
}

void DesktopApp::launch(std::optional<std::string> url) {
  m_launched = true;
  const std::string& dataDir = m_options.dataDir;
  for (const char* sub : {"", "/Documents", "/Library/Preferences", "/tmp"}) {
    if (!makePrivateDir(dataDir + sub)) diag("corvamall: cannot create %s%s", dataDir.c_str(), sub);
  }

  m_services.queue = &m_queue;
  m_services.clock = &m_queue;
  m_services.device = &m_device;
  m_services.bundle = Bundle::load(resourceDir());
  m_services.paths.dataDir = dataDir;
  m_services.resourceDigests = packagedResourceDigests();
  m_services.storeBase = m_options.store;
  m_services.beaconBase = m_options.beacon;
  m_http = std::make_unique<SoupHttpClient>(m_options.trustCert);
  m_services.http = m_http.get();
  m_reachability = std::make_unique<GioReachability>();
  m_services.reachability = m_reachability.get();
  m_webViews = std::make_unique<WebKitWebViewFactory>(
      dataDir, m_options.trustCert,
      originOf(globalInfo::storeBase(m_services.bundle, m_options.store)),
      appHeaders(m_services.bundle.string("CFBundleVersion")));
  m_services.webViews = m_webViews.get();
  m_platformLauncher = std::make_unique<GioUrlLauncher>(m_options.recordLaunches);
  m_launcher = std::make_unique<SafeLauncher>(*m_platformLauncher);
  m_services.launcher = m_launcher.get();
  m_imageCodec = std::make_unique<PixbufImageCodec>();
  m_services.imageCodec = m_imageCodec.get();
  m_services.exitProcess = [this](int status) {
    // Ends at once, as the platform's exit does: no termination event.
    m_services.userDefaults->synchronize();
    std::exit(status);
  };
  m_services.userDefaults = std::make_shared<UserDefaults>(std::make_shared<PlistSettingsBackend>(
      dataDir + "/Library/Preferences/" + m_services.bundle.bundleIdentifier() + ".plist"));
  m_keychain = makeKeychainItemStore(dataDir);
  m_services.keychain = m_keychain.get();
  Services::install(&m_services);

  UIApplication& uiApp = UIApplication::shared();
  uiApp.device = &m_device;
  UIView::setAnimationQueue(&m_queue);

  m_delegate = std::make_unique<AppDelegate>(m_services);
  LaunchOptions launchOptions;
  launchOptions.url = std::move(url);
  m_delegate->didFinishLaunchingWithOptions(launchOptions);

  m_window = GTK_WINDOW(gtk_application_window_new(m_app.get()));
  gtk_window_set_title(m_window,
                       m_services.bundle.string("CFBundleDisplayName", "corvamall").c_str());
  gtk_window_set_default_size(m_window, static_cast<int>(m_options.screen.width),
                              static_cast<int>(m_options.screen.height));
  gtk_window_set_resizable(m_window, FALSE);

  m_scene = std::make_unique<SceneDelegate>(m_services);
  m_scene->willConnectToSession(UIScene{});
  m_renderer = std::make_unique<GtkRenderer>(m_window, m_scene->window);

  g_signal_connect(
      m_window, "notify::is-active", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer self) {
        static_cast<DesktopApp*>(self)->lifecycle(gtk_window_is_active(GTK_WINDOW(w)) ? "active"
                                                                                      : "resign");
      }),
      this);
  g_unix_signal_add(
      SIGTERM,
      +[](gpointer self) {
        static_cast<DesktopApp*>(self)->quit();
        return G_SOURCE_REMOVE;
      },
      this);
  g_unix_signal_add(
      SIGINT,
      +[](gpointer self) {
        static_cast<DesktopApp*>(self)->quit();
        return G_SOURCE_REMOVE;
      },
      this);

  if (!m_options.automationSocket.empty()) {
    Automation::Hooks hooks;
    hooks.screenshot = [this](const std::string& path, std::function<void(std::string)> done) {
      m_renderer->screenshot(path, std::move(done));
    };
    hooks.quit = [this] { quit(); };
    hooks.lifecycle = [this](const std::string& event) { lifecycle(event); };
    hooks.opened = [this] { return m_launcher->opened(); };
    m_automation = std::make_unique<Automation>(*m_delegate, m_services, std::move(hooks));
    m_automationServer = std::make_unique<AutomationServer>(*m_automation);
    m_automationServer->start(m_options.automationSocket);
  }
  gtk_window_present(m_window);
  // Minimising the window stands for going to the background.
  if (GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(m_window))) {
    g_signal_connect(
        surface, "notify::state", G_CALLBACK(+[](GObject* s, GParamSpec*, gpointer self) {
          auto* app = static_cast<DesktopApp*>(self);
          bool minimized = gdk_toplevel_get_state(GDK_TOPLEVEL(s)) & GDK_TOPLEVEL_STATE_MINIMIZED;
          if (minimized == app->m_minimized) return;
          app->m_minimized = minimized;
          app->lifecycle(minimized ? "background" : "foreground");
        }),
        this);
  }
}

void DesktopApp::lifecycle(const std::string& event) {
  if (!m_delegate) return;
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
    m_delegate->applicationWillTerminate();
    m_services.userDefaults->synchronize();
  }
}

void DesktopApp::quit() { g_application_quit(G_APPLICATION(m_app.get())); }

void DesktopApp::onShutdown(GApplication*, gpointer self) {
  auto* app = static_cast<DesktopApp*>(self);
  app->lifecycle("terminate");
  app->m_automationServer.reset();
}

}  // namespace corva
