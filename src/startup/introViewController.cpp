/*
 * Runs the intro screen's start-up sequence. viewDidLoad seeds the cached splash file from a
 * packaged image when needed, shows the packaged launch image that matches the screen, and then
 * POSTs a splash-version request. When the answer announces a higher version, that version is
 * stored and the chosen image is downloaded on a background thread and written to the cache file
 * as PNG. Whatever the answer, each path ends in startVersionCheck, which a flag lets start once;
 * when VersionManager lets the start go on, it asks the StartupHost delegate to create and show
 * the main container. Callbacks hold only weak references, so work for a destroyed controller is
 * dropped.
 */
#include "startup/introViewController.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/log.h"
#include "platform/url.h"
#include "services/backgroundWork.h"
#include "services/globalInfo.h"
#include "services/globalObject.h"
#include "services/services.h"
#include "services/splashCache.h"
#include "startup/jsonValues.h"
#include "startup/startupHost.h"
#include "startup/versionManager.h"
#include "ui/uiApplication.h"
#include "ui/uiImageNamed.h"

namespace corva {

CORVA_DEFINE_CLASS(IntroViewController, UIViewController, "info", "launchImageView")

namespace {

// Shared by the splash-version POST and the blocking image download, so neither can hold the start
// for more than 10 seconds.
constexpr auto kSplashRequestTimeout = std::chrono::seconds(10);
// 1 << 20 is 1,048,576 bytes. It is passed to the client as maxBodyBytes and checked again on the
// received body.
constexpr size_t kMaxAnswerBytes = 1 << 20;
// A dump longer than 2000 characters is logged as its first 2000 followed by "...".
constexpr size_t kMaxLoggedAnswer = 2000;

// Turns the weak reference captured by a callback back into a strong IntroViewController, or null
// once the controller is gone. The static cast relies on the weak pointer coming from an
// IntroViewController's weak_from_this.
std::shared_ptr<IntroViewController> lockIntro(const std::weak_ptr<UIViewController>& weak) {
  return std::static_pointer_cast<IntroViewController>(weak.lock());
}

// Log text for possibly absent values: "(null)" when absent. JSON strings are shown unquoted and
// other JSON is dumped.
std::string describe(const std::optional<std::string>& text) { return text ? *text : "(null)"; }

std::string describe(const Value* value) { return value ? value->description() : "(null)"; }

std::string describe(const nlohmann::json* value) {
  if (!value) return "(null)";
  return value->is_string() ? value->get<std::string>() : value->dump();
}

// The text under `key` of a media object; a value of any other type counts as absent.
std::optional<std::string> mediaText(const nlohmann::json& medias, const char* key) {
  // jsonMember gives null when medias is not an object, so a malformed medias reads as every key
  // being absent.
  const nlohmann::json* value = jsonMember(medias, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// "{375, 667}" → 375 × 667; anything else gives 0 × 0, as the platform's size parser does.
Size sizeFromString(const std::string& text) {
  // The spaces in the format let whitespace appear anywhere. "{375, 667}" reads '{', 375, ',',
  // 667, '}', so n is 5; "{375, 667" stops at n = 4 and gives 0 × 0.
  double w = 0, h = 0;
  char open = 0, comma = 0, close = 0;
  int n = std::sscanf(text.c_str(), " %c %lf %c %lf %c", &open, &w, &comma, &h, &close);
  if (n != 5 || open != '{' || comma != ',' || close != '}') return {};
  return {w, h};
}

// Reads a whole regular file only when its size is known and at most limit. A directory, a size
// error, an oversize file or an open failure gives absent.
std::optional<Bytes> readFile(const std::string& path, size_t limit) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  auto size = std::filesystem::file_size(path, ec);
  if (ec || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Path of a packaged image by resource name ("name" or "name.png"); absent when missing.
std::optional<std::string> resourceImagePath(const std::string& name) {
  // Empty names, names containing '/' and names starting with '.' are refused, so only a plain
  // file name reaches the bundle lookup.
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') return std::nullopt;
  const Bundle& bundle = Services::current().bundle;
  // The ".png" form is tried first: "intro" checks "intro.png" and then "intro", while "a.png"
  // checks "a.png.png" and then "a.png".
  for (const std::string& candidate : {name + ".png", name}) {
    std::string path = bundle.pathForResource(candidate);
    std::error_code ec;
    if (std::filesystem::is_regular_file(path, ec)) return path;
  }
  return std::nullopt;
}

// A URL the splash download may fetch: http(s) with a host and nothing that needs escaping.
bool isFetchableUrl(const std::string& text) {
  // Any control byte, space, non-ASCII byte or character that would need percent-escaping rejects
  // the text outright; it is never escaped.
  for (unsigned char c : text) {
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' ||
        c == '`' || c == '{' || c == '|' || c == '}') {
      return false;
    }
  }
  auto url = Url::parse(text);
  // It must also parse, pass namesHostPlainly and use the scheme http or https.
  return url && namesHostPlainly(text) && (url->scheme == "https" || url->scheme == "http");
}

}  // namespace

IntroViewController::IntroViewController() { diag(">>>>> %s", "IntroViewController::init"); }

IntroViewController::~IntroViewController() { diag(">>>>> %s", "IntroViewController::dealloc"); }

// Order matters here. info must exist before requestSplahInfo reads info->domains, and
// loadingSplashImage seeds the cache file before any download can replace it.
void IntroViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  info = std::make_shared<globalInfo>();
  view()->setBackgroundColor(Color::clear());  // the white window shows through

  Rect screen = UIApplication::shared().screenBounds();
  // The image view covers the whole screen from the origin. Without a matching launch image it
  // stays empty over the clear background.
  m_launchImageView = std::make_shared<UIImageView>(Rect{0, 0, screen.width, screen.height});
  if (auto image = loadingSplashImage()) m_launchImageView->setImage(*image);
  view()->addSubview(m_launchImageView);

  requestSplahInfo();
}

// Without an HTTP client, the start still goes on to the version check, posted to the main queue
// instead of being run inside viewDidLoad.
void IntroViewController::requestSplahInfo() {
  Services& services = Services::current();
  // Callbacks capture only this weak reference, so a pending request does not keep the controller
  // alive.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  if (!services.http) {
    diag("NSURLSessionDataTask error: %s", "no HTTP client");
    services.queue->post([weak] {
      if (auto self = lockIntro(weak)) self->startVersionCheck();
    });
    return;
  }
  HttpRequest request;
  request.method = "POST";
  // The address is info->domains plus a fixed path, and the form body is fixed.
  request.url = info->domains + "/estore/kr/ko/getSplashVersion";
  request.body = "code=01&platformCode=02";
  // What the platform's HTTP client sends for a form body by default.
  request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  request.timeout = kSplashRequestTimeout;
  request.maxBodyBytes = kMaxAnswerBytes;
  services.http->send(request, [weak](HttpResponse response) {
    if (auto self = lockIntro(weak)) self->handleSplashAnswer(response);
  });
}

// Checks run in order: transport error, status, size, JSON parse, non-empty object, code, then
// version. Each failure goes straight to the version check.
void IntroViewController::handleSplashAnswer(const HttpResponse& response) {
  if (response.error) {
    diag("NSURLSessionDataTask error: %s", response.error->c_str());
    return startVersionCheck();
  }
  diag("statusCode:%ld", static_cast<long>(response.status));
  if (response.status != 200) return startVersionCheck();

  // Checked again even though the request carried maxBodyBytes.
  if (response.body.size() > kMaxAnswerBytes) {
    diag("NSJSONSerialization error: answer of %zu bytes is too large", response.body.size());
    return startVersionCheck();
  }
  // With exceptions turned off, bad JSON yields a discarded value instead of throwing.
  nlohmann::json answer = nlohmann::json::parse(response.body, nullptr, false);
  if (answer.is_discarded()) {
    diag("NSJSONSerialization error: %s", "the body is not JSON");
    return startVersionCheck();
  }
  std::string dump = answer.dump();
  if (dump.size() > kMaxLoggedAnswer) dump = dump.substr(0, kMaxLoggedAnswer) + "...";
  diag("dicResult : %s", dump.c_str());
  if (!answer.is_object() || answer.empty()) return startVersionCheck();

  const nlohmann::json* result = jsonMember(answer, "result");
  const nlohmann::json* code = jsonMember(answer, "code");
  // The code may be a number or a numeric text. 200, 200.7 and "200.7" all become 200: floats are
  // cut and text stops at the first non-digit.
  std::optional<long long> codeValue = code ? jsonIntegerValue(*code) : std::nullopt;
  if (!codeValue || clampToInt32(*codeValue) != 200) return startVersionCheck();

  // result may be absent or not an object; jsonMember then gives null, the version counts as
  // absent and we go on. Because of this, the dereference of result below happens only when result
  // exists.
  const nlohmann::json* version = result ? jsonMember(*result, "version") : nullptr;
  if (!isNewSplashVersion(version)) return startVersionCheck();

  std::weak_ptr<UIViewController> weak = weak_from_this();
  // An absent "medias" gives null, which requestSplashImage treats as nothing to download.
  requestSplashImage(jsonMember(*result, "medias"), [weak] {
    if (auto self = lockIntro(weak)) self->startVersionCheck();
  });
}

// A missing or non-numeric stored value counts as 0. With stored 7, a server version of 7 or "7"
// gives false and 8 gives true. A server text without digits reads as 0, so it never counts as
// newer.
bool IntroViewController::isNewSplashVersion(const nlohmann::json* version) {
  UserDefaults& defaults = GlobalObject::sharedInstance()->getUserDefaults();
  std::optional<Value> stored = defaults.objectForKey("SPLASH_VERSION");
  diag("splash currentVersion : %s, newVersion : %s", describe(stored ? &*stored : nullptr).c_str(),
       describe(version).c_str());

  std::optional<long long> storedValue = stored ? stored->integerValue() : std::nullopt;
  std::optional<long long> serverValue = version ? jsonIntegerValue(*version) : std::nullopt;
  if (!serverValue) return false;  // neither a number nor a text: absent, never stored
  std::int32_t current = clampToInt32(storedValue.value_or(0));
  std::int32_t server = clampToInt32(serverValue.value_or(0));
  // Both sides are clamped to 32 bits first, so any version above 2147483647 compares equal to
  // that limit.
  if (current >= server) return false;

  // Kept as the server sent it; advanced before the download, so a failed one is not retried
  // until a higher version is announced.
  if (version->is_string()) {
    // A text version is stored as text, a float as a double, and any other integer as int64.
    // Unsigned numbers are already saturated at the long long maximum.
    defaults.setObject(Value(version->get<std::string>()), "SPLASH_VERSION");
  } else if (version->is_number_float()) {
    defaults.setObject(Value(version->get<double>()), "SPLASH_VERSION");
  } else {
    defaults.setObject(Value(static_cast<std::int64_t>(*serverValue)), "SPLASH_VERSION");
  }
  defaults.synchronize();
  return true;
}

// Heights are compared exactly. 812 takes "1125X2436", else "1242X2688", and any unlisted height
// such as 667 takes "750X1334". A present but empty value stops the lookup: with 736 and
// "1242X2208" set to "", "1440X2560" is never tried and the url falls to the "750X1334" value if
// that is non-empty.
SplashImageChoice IntroViewController::chooseSplashImage(const nlohmann::json& medias,
                                                         double screenHeight) {
  SplashImageChoice choice;
  choice.fallback = mediaText(medias, "750X1334");
  auto firstOf = [&](const char* first, const char* second) {
    auto value = mediaText(medias, first);
    // With no second key, an absent first value stays absent.
    return value || !second ? value : mediaText(medias, second);
  };
  if (screenHeight == 480) {
    choice.chosen = firstOf("640X960", nullptr);
  } else if (screenHeight == 568) {
    choice.chosen = firstOf("640X1136", nullptr);
  } else if (screenHeight == 736) {
    choice.chosen = firstOf("1242X2208", "1440X2560");
  } else if (screenHeight == 812) {
    choice.chosen = firstOf("1125X2436", "1242X2688");
  } else if (screenHeight == 896) {
    choice.chosen = firstOf("1242X2688", "1125X2436");
  } else {
    choice.chosen = choice.fallback;
  }
  // The url is absent when both the chosen and fallback values are absent or empty.
  if (choice.chosen && !choice.chosen->empty()) {
    choice.url = choice.chosen;
  } else if (choice.fallback && !choice.fallback->empty()) {
    choice.url = choice.fallback;
  }
  return choice;
}

void IntroViewController::requestSplashImage(const nlohmann::json* medias,
                                             std::function<void()> done) {
  // In these cases, and when no url is chosen, done runs synchronously inside this call.
  if (!medias || !medias->is_object() || medias->empty()) return done();
  double height = UIApplication::shared().screenBounds().height;
  SplashImageChoice choice = chooseSplashImage(*medias, height);
  diag(">>>>> requestSplashImage %s, %s, %f", describe(choice.chosen).c_str(),
       describe(choice.fallback).c_str(), height);
  if (!choice.url) return done();

  // The download blocks, so it runs off the main thread; the version check waits for it.
  MainQueue* queue = Services::current().queue;
  // The url is copied and done is moved into the task. done is posted whether or not the save
  // succeeded, so the version check always follows.
  runInBackground([queue, url = *choice.url, done = std::move(done)] {
    saveSplashImageForUrl(url);
    queue->post(done);
  });
}

// Validates the URL, makes a blocking GET, checks the status and size, converts the body to PNG
// and writes the cache file. Any failure returns false and leaves the old cache file as it is.
bool IntroViewController::saveSplashImageForUrl(const std::string& url) {
  if (!isFetchableUrl(url)) {
    diag(">>>>>> IntroViewController::saveSplashImageForUrl - not a URL: %s", url.c_str());
    return false;
  }
  Services& services = Services::current();
  // Without an HTTP client or an image codec, nothing is requested.
  if (!services.http || !services.imageCodec) return false;
  HttpRequest request;
  request.method = "GET";
  request.url = url;
  // kMaxImageBytes is 20 << 20, that is 20,971,520 bytes.
  request.maxBodyBytes = kMaxImageBytes;
  // The version check waits for the download: a slow image host must not hold the start
  // longer than a slow version answer does.
  request.timeout = kSplashRequestTimeout;
  HttpResponse response = services.http->sendBlocking(request);
  if (response.error || response.status != 200) {
    diag(">>>>>> IntroViewController::saveSplashImageForUrl - failed (%d %s): %s", response.status,
         response.error ? response.error->c_str() : "", url.c_str());
    return false;
  }
  // The size limit is enforced here as well, not left to the client alone.
  if (response.body.size() > kMaxImageBytes) {
    diag(">>>>>> IntroViewController::saveSplashImageForUrl - %zu bytes is too large: %s",
         response.body.size(), url.c_str());
    return false;
  }
  Bytes bytes(response.body.begin(), response.body.end());
  // The codec is given the 4096 × 4096 (16,777,216) pixel limit. An absent result is treated as no
  // image.
  std::optional<PngImage> image = services.imageCodec->toPng(bytes, kMaxImagePixels);
  if (!image) {
    diag(">>>>>> IntroViewController::saveSplashImageForUrl - no image: %s", url.c_str());
    return false;
  }
  return saveSplashImage(image);
}

bool IntroViewController::saveSplashImage(const std::optional<PngImage>& image) {
  // An empty PNG is refused before anything is written.
  if (!image || image->png.empty()) return false;
  if (!writePrivateFileAtomically(splashCachePath(), image->png)) return false;
  diag("splash image stored (%zu bytes)", image->png.size());
  return true;
}

// Seeds the cache first, then scans the Info "UILaunchImages" entries for one whose size equals
// the screen bounds exactly and whose orientation is "Portrait". The first such entry decides the
// result: if its image file is missing, later entries are not tried.
std::optional<UIImage> IntroViewController::loadingSplashImage() {
  diag("loadingSplashImage");
  setSubSplashImage();

  const Services& services = Services::current();
  Rect screen = UIApplication::shared().screenBounds();
  auto entries = services.bundle.objectForInfoDictionaryKey("UILaunchImages");
  if (!entries || !entries->array()) return std::nullopt;
  for (const Value& entry : *entries->array()) {
    const Dict* dict = entry.dict();
    if (!dict) continue;
    // A missing key or a non-text value reads as "".
    auto text = [&](const char* key) -> std::string {
      auto it = dict->find(key);
      return it != dict->end() && it->second.string() ? *it->second.string() : "";
    };
    Size size = sizeFromString(text("UILaunchImageSize"));
    // A size that fails to parse is 0 × 0 and so never matches a screen with a non-zero size.
    if (size.width != screen.width || size.height != screen.height) continue;
    if (text("UILaunchImageOrientation") != "Portrait") continue;
    auto path = resourceImagePath(text("UILaunchImageName"));
    if (!path) return std::nullopt;
    UIImage image;
    image.path = *path;
    if (services.imageCodec) {
      // The pixel size is filled only when a codec exists and can read the file; otherwise it
      // keeps its default.
      if (auto pixels = services.imageCodec->imageSize(*path)) image.size = *pixels;
    }
    return image;
  }
  return std::nullopt;
}

// Does nothing without a codec, or when the codec can read a size from the cache file. A missing
// or unreadable cache file is replaced by the packaged image for this screen height.
void IntroViewController::setSubSplashImage() {
  diag("setSubSplashImage");
  const Services& services = Services::current();
  if (!services.imageCodec) return;
  if (services.imageCodec->imageSize(splashCachePath())) return;

  auto path = resourceImagePath(packagedSplashName(UIApplication::shared().screenBounds().height));
  if (!path) return;
  // Reads at most 20 MiB; a larger or missing file leaves the cache as it is.
  auto bytes = readFile(*path, kMaxImageBytes);
  if (!bytes) return;
  // A packaged PNG is cached as it is: it is ours, and re-encoding it would cost the start a
  // decode and an encode on the main thread.
  if (auto size = pngPixelSize(*path)) {
    saveSplashImage(PngImage{std::move(*bytes), *size});
    return;
  }
  // When the file does not read as PNG, it is converted by the codec. An absent result makes
  // saveSplashImage return false.
  saveSplashImage(services.imageCodec->toPng(*bytes, kMaxImagePixels));
}

// The flag makes a second call a no-op, so the check runs at most once per controller. When the
// manager answers false, or the delegate is not a StartupHost, nothing further happens.
void IntroViewController::startVersionCheck() {
  if (m_versionCheckStarted) return;
  m_versionCheckStarted = true;
  VersionManager::sharedInstance()->checkVersionWithCompletion([](bool goOn) {
    if (!goOn) return;
    if (auto* app = UIApplication::shared().delegateAs<StartupHost>()) {
      app->createMain();
      app->showMain();
    }
  });
}

void IntroViewController::didIntegrationGuideViewControllerClose(UIViewController* closing) {
  (void)closing;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // The closing controller is ignored, and procAppInfo runs 100 ms later if this controller still
  // exists.
  Services::current().queue->postAfter(std::chrono::milliseconds(100), [weak] {
    if (auto self = lockIntro(weak)) self->procAppInfo();
  });
}

// Shows a 120 × 100 progress box centred in the view; for 375 × 667 bounds its origin is at
// (127.5, 283.5). It fades in over 0.3 s. After one hop through a background thread it fades out
// and is removed, and then only showMain is called.
void IntroViewController::procAppInfo() {
  auto container = view();
  Rect bounds = container->bounds();
  auto hud =
      std::make_shared<UIView>(Rect{(bounds.width - 120) / 2, (bounds.height - 100) / 2, 120, 100});
  hud->setBackgroundColor({0, 0, 0, 0.75});
  hud->setCornerRadius(10);
  auto spinner = std::make_shared<UIActivityIndicatorView>(Rect{42, 18, 36, 36});
  spinner->startAnimating();
  auto label = std::make_shared<UILabel>(Rect{8, 62, 104, 20});
  label->setText("Loading");
  label->textColor = Color::white();
  label->textAlignment = TextAlignment::Center;
  label->fontSize = 15;
  hud->addSubview(spinner);
  hud->addSubview(label);
  hud->setAlpha(0);
  container->addSubview(hud);
  m_progressHud = hud;
  UIView::animateWithDuration(0.3, [&hud] { hud->setAlpha(1); });

  // One hop through a background thread, then back to the main queue for the views.
  std::weak_ptr<UIViewController> weak = weak_from_this();
  MainQueue* queue = Services::current().queue;
  // The background task does no work of its own. It only posts back, so the removal comes at least
  // one background round trip later.
  runInBackground([queue, weak] {
    queue->post([weak] {
      auto self = lockIntro(weak);
      if (!self) return;
      if (auto shown = self->m_progressHud) {
        // progressHud() reports nullptr as soon as the fade-out begins. The completion captures
        // its own copy of the view so the view stays alive until it is removed.
        self->m_progressHud.reset();
        UIView::animateWithDuration(
            0.3, [&shown] { shown->setAlpha(0); }, [shown](bool) { shown->removeFromSuperview(); });
      }
      if (auto* app = UIApplication::shared().delegateAs<StartupHost>()) app->showMain();
    });
  });
}

}  // namespace corva
