// The intro screen: the first root of the window. Shows the launch image, refreshes the cached
// splash image, runs the version check and then hands over to the container.
#pragma once
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/http.h"
#include "platform/imageCodec.h"
#include "ui/uiViewController.h"

namespace corva {

class globalInfo;

// Which splash image a screen gets from the "medias" of the splash answer.
struct SplashImageChoice {
  std::optional<std::string> chosen;    // by the screen's height
  std::optional<std::string> fallback;  // "750X1334"
  std::optional<std::string> url;       // what is downloaded: chosen, else fallback, if not empty
};

class IntroViewController : public UIViewController {
 public:
  CORVA_DECLARE_CLASS(IntroViewController)
  IntroViewController();
  ~IntroViewController() override;

  void viewDidLoad() override;

  // POSTs the splash-version request; its answer leads to the version check on every path.
  void requestSplahInfo();
  // Compares with the stored SPLASH_VERSION and stores `version` when it is newer.
  // `version` is the answer's value (nullptr when absent).
  bool isNewSplashVersion(const nlohmann::json* version);
  // Chooses the image for this screen and downloads it off the main thread; `done` runs on the
  // main thread afterwards (at once when there is nothing to download).
  void requestSplashImage(const nlohmann::json* medias, std::function<void()> done);
  // Blocking download, decode and save as PNG. Any thread: touches no view and no settings.
  static bool saveSplashImageForUrl(const std::string& url);
  // Writes a decoded image to the cache file. Any thread.
  static bool saveSplashImage(const std::optional<PngImage>& image);
  // Seeds the cache, then the launch image that fits the screen (absent when none does).
  std::optional<UIImage> loadingSplashImage();
  // Seeds the cache file from the packaged images when it holds no image.
  void setSubSplashImage();
  void didIntegrationGuideViewControllerClose(UIViewController* closing);
  void procAppInfo();
  int preferredStatusBarStyle() const { return 3; }  // dark content

  static SplashImageChoice chooseSplashImage(const nlohmann::json& medias, double screenHeight);
  // Largest image body and picture accepted for the splash.
  static constexpr size_t kMaxImageBytes = 20u << 20;
  static constexpr long long kMaxImagePixels = 4096LL * 4096;

  std::shared_ptr<globalInfo> info;
  const std::shared_ptr<UIImageView>& launchImageView() const { return m_launchImageView; }
  // The progress indicator of procAppInfo while it is shown, else nullptr.
  const std::shared_ptr<UIView>& progressHud() const { return m_progressHud; }

 private:
  void handleSplashAnswer(const HttpResponse& response);
  void startVersionCheck();

  std::shared_ptr<UIImageView> m_launchImageView;
  std::shared_ptr<UIView> m_progressHud;
  bool m_versionCheckStarted = false;
};

}  // namespace corva
