// The forced-update notice of the version check and its one button.
#include <cmath>
#include <cstdlib>

#include "platform/log.h"
#include "platform/url.h"
#include "platform/urlLauncher.h"
#include "services/services.h"
#include "startup/versionManager.h"
#include "ui/uiApplication.h"
#include "ui/uiWindow.h"

namespace corva {
namespace {

// Card layout in points: the labels sit inside 16-point insets, so their width is 270 − 32 = 238.
constexpr double kCardWidth = 270;
constexpr double kInset = 16;
constexpr double kTitleTop = 24;
constexpr double kMessageGap = 14;
constexpr double kSeparatorGap = 20;
constexpr double kSeparatorHeight = 0.5;
constexpr double kButtonHeight = 44;

// One line of text in the system font, rounded up to the half point as labels lay out.
double lineHeight(double fontSize) { return std::ceil(fontSize * 1.2 * 2) / 2; }

// Advance of one code point in ems; generous, so that a wrapped label is never too short.
double advance(char32_t c) {
  // A blank counts 0.3 em and other ASCII 0.6 em; the listed ranges (Hangul, CJK and full-width
  // forms among them) count a full em.
  if (c == ' ') return 0.3;
  if (c < 0x80) return 0.6;
  bool wide = (c >= 0x1100 && c <= 0x11FF) || (c >= 0x2E80 && c <= 0xA4CF) ||
              (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
              (c >= 0xFF00 && c <= 0xFF60);
  return wide ? 1.0 : 0.6;
}

std::u32string decodeUtf8(const std::string& s) {
  std::u32string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte sets how many continuation bytes follow; an invalid lead byte or a sequence
    // cut off at the end becomes one '?', and decoding moves on by one byte.
    int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (extra < 0 || i + extra >= s.size()) {
      out += U'?';
      ++i;
      continue;
    }
    // The lead byte keeps 0x3F >> extra of its bits: 5 for two-byte, 4 for three-byte and 3 for
    // four-byte sequences.
    char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
    for (int k = 1; k <= extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += cp;
    i += extra + 1;
  }
  return out;
}

// Lines that `text` takes at `fontSize` in `width` points, breaking at blanks (or anywhere in a
// word that is wider than a line).
int wrappedLines(const std::string& text, double fontSize, double width) {
  // Example at 13 points in 238: a Hangul syllable is 13 wide and a blank 3.9, so after 171.6
  // points a 65-point word would end at 240.5 and starts line two.
  std::u32string s = decodeUtf8(text);
  int lines = 1;
  double x = 0;
  size_t i = 0;
  while (i < s.size()) {
    size_t end = s.find(U' ', i);
    if (end == std::u32string::npos) end = s.size();
    double word = 0;
    for (size_t k = i; k < end; ++k) word += advance(s[k]) * fontSize;
    double space = (x > 0 ? advance(U' ') * fontSize : 0);
    // Only a line that already holds text breaks before a word, so the first word never adds an
    // empty line.
    if (x > 0 && x + space + word > width) {
      ++lines;
      x = 0;
      space = 0;
    }
    // A word wider than a whole line is laid out code point by code point, starting a new line
    // wherever it overflows.
    if (word > width) {
      for (size_t k = i; k < end; ++k) {
        double w = advance(s[k]) * fontSize;
        if (x > 0 && x + w > width) {
          ++lines;
          x = 0;
        }
        x += w;
      }
    } else {
      x += space + word;
    }
    // Skips the blank that ended the word; two blanks in a row give an empty word that only adds a
    // space.
    i = end + 1;
  }
  return lines;
}

void endProcess() {
  Services& services = Services::current();
  // The services' exit hook is preferred; without one the process exits directly with status 0.
  if (services.exitProcess) {
    services.exitProcess(0);
  } else {
    std::exit(0);
  }
}

}  // namespace

void VersionManager::showForceUpdateAlertWithStoreUrl(const std::optional<std::string>& storeUrl) {
  UIWindow* window = UIApplication::shared().keyWindow;
  if (!window) {
    // Nothing to cover; the start stays where it is (the completion is not delivered either).
    diag("[VersionManager] forced update, but no key window to show the notice on");
    return;
  }
  diag("[VersionManager] forced update: showing the notice");
  const Rect bounds = window->bounds();

  // The dimming layer covers the window but starts transparent; it fades to full opacity only
  // after the card is in place.
  auto dim = std::make_shared<UIView>(bounds);
  dim->fillsSuperview = true;
  dim->setBackgroundColor({0, 0, 0, 0.4});
  dim->setAlpha(0);
  window->addSubview(dim);

  const double innerWidth = kCardWidth - 2 * kInset;
  auto title = std::make_shared<UILabel>(Rect{kInset, kTitleTop, innerWidth, lineHeight(17)});
  title->setText("최신버전 업데이트");
  title->bold = true;
  title->fontSize = 17;
  title->textColor = Color::black();
  title->textAlignment = TextAlignment::Center;

  const std::string messageText = "더 나은 서비스를 위하여 앱의 업데이트가 필요합니다.";
  // With the 20.5-point title line, the message starts at 24 + 20.5 + 14 = 58.5.
  const double messageTop = title->frame().y + title->frame().height + kMessageGap;
  // The fixed message wraps to two lines at 13 points, so it gets 2 × 16 = 32 points.
  const double messageHeight = wrappedLines(messageText, 13, innerWidth) * lineHeight(13);
  auto message = std::make_shared<UILabel>(Rect{kInset, messageTop, innerWidth, messageHeight});
  message->setText(messageText);
  message->fontSize = 13;
  message->textColor = Color::rgb(85, 85, 85);  // dark grey
  message->textAlignment = TextAlignment::Center;
  message->numberOfLines = 0;

  const double separatorTop = messageTop + messageHeight + kSeparatorGap;
  auto separator = std::make_shared<UIView>(Rect{0, separatorTop, kCardWidth, kSeparatorHeight});
  separator->setBackgroundColor({0.85, 0.85, 0.85, 1});

  auto button = std::make_shared<ForceUpdateButton>(
      Rect{0, separatorTop + kSeparatorHeight, kCardWidth, kButtonHeight});
  button->setTitle("확인");
  button->titleColor = Color::black();
  button->fontSize = 16;
  // The store address rides on the button, so the tap handler reads it from the sender rather than
  // from the manager.
  button->storeUrl = storeUrl;
  button->action = [](UIButton& sender) {
    VersionManager::sharedInstance()->forceUpdateConfirmTapped(sender);
  };

  // For the two-line message: the separator sits at 58.5 + 32 + 20 = 110.5, and the card is 110.5
  // + 0.5 + 44 = 155 tall.
  const double cardHeight = separatorTop + kSeparatorHeight + kButtonHeight;
  auto card = std::make_shared<UIView>(Rect{
      (bounds.width - kCardWidth) / 2, (bounds.height - cardHeight) / 2, kCardWidth, cardHeight});
  card->setBackgroundColor(Color::white());
  card->setCornerRadius(14);
  card->accessibilityIdentifier = "forceUpdateNotice";
  card->centeredInSuperview = true;
  card->addSubview(title);
  card->addSubview(message);
  card->addSubview(separator);
  card->addSubview(button);
  dim->addSubview(card);
  // To assistive technology a dialog with one way out: Return updates, Escape does nothing.
  dim->accessibilityRole = UIAccessibilityRole::AlertDialog;
  dim->accessibilityLabel = title->text();
  dim->accessibilityHint = messageText;
  dim->accessibilityDefaultButton = button;

  UIView::animateWithDuration(0.25, [&dim] { dim->setAlpha(1); });
}

void VersionManager::forceUpdateConfirmTapped(UIButton& sender) {
  // A sender that is not a ForceUpdateButton is treated as having no address.
  auto* button = dynamic_cast<ForceUpdateButton*>(&sender);
  std::optional<std::string> storeUrl = button ? button->storeUrl : std::nullopt;
  // Every path below ends the process: at once when the address is absent, empty, not a URL with a
  // host, not https, or there is no launcher; otherwise once the launcher reports, opened or not.
  if (!storeUrl || storeUrl->empty()) {
    diag("[VersionManager] no store address; ending the app");
    endProcess();
    return;
  }
  // The address is percent-encoded before parsing, and the same encoded text is what gets opened.
  std::string encoded = percentEncodeForQuery(*storeUrl);
  auto url = Url::parse(encoded);
  if (!url || url->host.empty()) {
    diag("[VersionManager] store address is not a URL; ending the app");
    endProcess();
    return;
  }
  // The address comes from the server: only the store's secure pages are opened.
  if (url->scheme != "https") {
    diag("[VersionManager] store address is not https; not opened, ending the app");
    endProcess();
    return;
  }
  UrlLauncher* launcher = Services::current().launcher;
  if (!launcher) {
    diag("[VersionManager] no URL launcher; ending the app");
    endProcess();
    return;
  }
  diag("[VersionManager] opening the store: %s", encoded.c_str());
  launcher->openURL(encoded, [](bool success) {
    diag("[VersionManager] store opened: %s; ending the app", success ? "yes" : "no");
    endProcess();
  });
}

}  // namespace corva
