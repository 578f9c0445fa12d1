/*
 * Builds an alert as a plain view tree: a screen-sized dimmed cover holding a centred box of
 * title, message and one button per action. The preferred and escape buttons go to the cover for
 * Return and Escape. Text heights come from a count of wrapped lines, not from measured glyphs.
 * Each button calls press with its index, which dismisses the controller and then runs that
 * action's handler.
 */
#include "ui/uiAlertController.h"

#include <algorithm>

#include "ui/uiApplication.h"

namespace corva {

CORVA_DEFINE_CLASS(UIAlertController, UIViewController, "title", "message", "actions",
                   "preferredStyle")
CORVA_DEFINE_CLASS(UIAlertControllerView, UIView)

namespace {
// Rough line count for a text in a label of the given width (Hangul glyphs are about one
// font size wide, Latin ones about half).
int estimateLines(const std::string& text, double width, double fontSize) {
  int lines = 1;
  double x = 0;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      ++lines;
      x = 0;
      ++i;
      continue;
    }
    // The lead byte gives the UTF-8 sequence length, and sequences of three or more bytes count as
    // full-width glyphs. For example, Latin letters at 13 points are 7.15 wide, so 33 fit in the
    // 238-point text width and 40 of them take 2 lines.
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    double w = len >= 3 ? fontSize : fontSize * 0.55;
    if (x + w > width) {
      ++lines;
      x = 0;
    }
    x += w;
    i += len;
  }
  return lines;
}
}  // namespace

void UIAlertController::loadView() {
  Rect screen = UIApplication::shared().screenBounds();
  auto cover = std::make_shared<UIAlertControllerView>(screen);
  cover->controller = this;
  cover->setBackgroundColor(Color{0, 0, 0, 0.4});
  cover->accessibilityRole = UIAccessibilityRole::AlertDialog;
  // Named by its title; an alert with only a message is named by that.
  cover->accessibilityLabel = m_title.empty() ? m_message : m_title;
  if (!m_title.empty()) cover->accessibilityHint = m_message;
  const auto preferred = preferredActionIndex();
  const auto escape = escapeActionIndex();

  const double boxWidth = 270, pad = 16, buttonHeight = 44;
  const double textWidth = boxWidth - 2 * pad;
  double y = 20;
  auto box = std::make_shared<UIView>();
  box->setBackgroundColor(Color::rgb(242, 242, 242));
  box->setCornerRadius(13);
  if (!m_title.empty()) {
    double h = 22 * estimateLines(m_title, textWidth, 17);
    auto label = std::make_shared<UILabel>(Rect{pad, y, textWidth, h});
    label->setText(m_title);
    label->bold = true;
    label->numberOfLines = 0;
    label->textAlignment = TextAlignment::Center;
    box->addSubview(label);
    y += h + 4;
  }
  if (!m_message.empty()) {
    // The message is capped at 20 lines of 18 points, so its label is never taller than 360
    // points.
    double h = 18 * std::min(estimateLines(m_message, textWidth, 13), 20);
    auto label = std::make_shared<UILabel>(Rect{pad, y, textWidth, h});
    label->setText(m_message);
    label->fontSize = 13;
    label->numberOfLines = 0;
    label->textAlignment = TextAlignment::Center;
    box->addSubview(label);
    y += h;
  }
  y += 20;
  // Two actions sit side by side; more stack.
  bool sideBySide = m_actions.size() == 2;
  // With two actions each button is 135 wide in one row; with any other count each is a full-width
  // row 44 tall.
  double buttonWidth = sideBySide ? boxWidth / 2 : boxWidth;
  for (size_t i = 0; i < m_actions.size(); ++i) {
    Rect frame = sideBySide
                     ? Rect{buttonWidth * static_cast<double>(i), y, buttonWidth, buttonHeight}
                     : Rect{0, y + buttonHeight * static_cast<double>(i), boxWidth, buttonHeight};
    auto button = std::make_shared<UIButton>(frame);
    button->setTitle(m_actions[i].title);
    button->bold = m_actions[i].style == UIAlertActionStyle::Cancel;
    button->setBorder(0.5, Color::rgb(200, 200, 200));
    button->action = [this, i](UIButton&) { press(i); };
    box->addSubview(button);
    if (preferred == i) cover->accessibilityDefaultButton = button;
    if (escape == i) cover->accessibilityEscapeButton = button;
  }
  // The box height is the text block plus one row for a side-by-side pair, or one row per action;
  // for example, three actions starting at y = 100 give 232.
  double height =
      y + (sideBySide ? buttonHeight : buttonHeight * static_cast<double>(m_actions.size()));
  box->setFrame({(screen.width - boxWidth) / 2, (screen.height - height) / 2, boxWidth, height});
  box->centeredInSuperview = true;
  cover->addSubview(box);
  setView(cover);
}

std::optional<size_t> UIAlertController::preferredActionIndex() const {
  if (m_preferred) {
    // A choice that was set wins even when it is none or out of range, and both of those yield
    // none.
    return *m_preferred && **m_preferred < m_actions.size() ? *m_preferred : std::nullopt;
  }
  std::optional<size_t> only;
  for (size_t i = 0; i < m_actions.size(); ++i) {
    if (m_actions[i].style != UIAlertActionStyle::Default) continue;
    // A second default-style action makes the choice ambiguous, so no action is preferred.
    if (only) return std::nullopt;
    only = i;
  }
  return only;
}

std::optional<size_t> UIAlertController::escapeActionIndex() const {
  if (m_escape) return *m_escape < m_actions.size() ? m_escape : std::nullopt;
  if (!escapeCancels) return std::nullopt;
  for (size_t i = 0; i < m_actions.size(); ++i) {
    if (m_actions[i].style == UIAlertActionStyle::Cancel) return i;
  }
  return std::nullopt;
}

void UIAlertController::press(size_t index) {
  if (index >= m_actions.size()) return;
  // The held reference keeps the controller alive through its own dismissal, and the action is
  // copied first so its handler still exists once the alert is gone.
  auto keep = shared_from_this();
  UIAlertAction action = m_actions[index];
  dismissViewControllerAnimated(true);
  if (action.handler) action.handler(action);
}

}  // namespace corva
