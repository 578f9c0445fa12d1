#include "ui/uiView.h"

#include <algorithm>

namespace corva {

CORVA_DEFINE_CLASS(UIView, UIResponder, "frame", "bounds", "backgroundColor", "alpha", "hidden",
                   "tag", "subviews", "superview", "restorationIdentifier")
CORVA_DEFINE_CLASS(UIImageView, UIView, "image")
CORVA_DEFINE_CLASS(UILabel, UIView, "text", "font", "textColor", "textAlignment", "numberOfLines")
CORVA_DEFINE_CLASS(UIButton, UIView, "titleLabel", "enabled")
CORVA_DEFINE_CLASS(UIActivityIndicatorView, UIView, "animating")

namespace {
std::function<void()>& listener() {
  static std::function<void()> l;
  return l;
}
MainQueue* g_animationQueue = nullptr;
double g_animationDuration = 0;

nlohmann::json rectJson(const Rect& r) { return {r.x, r.y, r.width, r.height}; }
}  // namespace

UIView::UIView(Rect frame) : m_frame(frame) {}

UIView::~UIView() {
  for (auto& child : m_subviews) child->m_superview = nullptr;
}

void UIView::changed() {
  if (listener()) listener()();
}

void UIView::setChangeListener(std::function<void()> l) { listener() = std::move(l); }

void UIView::setFrame(Rect frame) {
  bool resized = frame.width != m_frame.width || frame.height != m_frame.height;
  m_frame = frame;
  if (resized) {
    for (auto& child : m_subviews) child->followSuperview();
  }
  changed();
}

void UIView::setBackgroundColor(Color color) {
  m_backgroundColor = color;
  changed();
}

void UIView::setAlpha(double alpha) {
  m_alpha = alpha;
  m_alphaTransition = g_animationDuration;
  changed();
}

void UIView::setHidden(bool hidden) {
  m_hidden = hidden;
  changed();
}

void UIView::setCornerRadius(double radius) {
  m_cornerRadius = radius;
  changed();
}

void UIView::setBorder(double width, Color color) {
  m_borderWidth = width;
  m_borderColor = color;
  changed();
}

void UIView::setBorderWidth(double width) {
  m_borderWidth = width;
  changed();
}

void UIView::setBorderColor(Color color) {
  m_borderColor = color;
  changed();
}

void UIView::addSubview(std::shared_ptr<UIView> view) { insertSubview(std::move(view), SIZE_MAX); }

void UIView::insertSubview(std::shared_ptr<UIView> view, size_t index) {
  if (!view || view.get() == this) return;
  auto keep = view;  // removeFromSuperview may drop the last other reference
  if (view->m_superview) view->removeFromSuperview();
  view->m_superview = this;
  view->followSuperview();
  index = std::min(index, m_subviews.size());
  m_subviews.insert(m_subviews.begin() + static_cast<std::ptrdiff_t>(index), std::move(view));
  changed();
}

void UIView::followSuperview() {
  if (!m_superview) return;
  Rect outer = m_superview->bounds();
  if (fillsSuperview) {
    setFrame(outer);
  } else if (centeredInSuperview) {
    setFrame({(outer.width - m_frame.width) / 2, (outer.height - m_frame.height) / 2, m_frame.width,
              m_frame.height});
  }
}

void UIView::removeFromSuperview() {
  UIView* parent = m_superview;
  if (!parent) return;
  m_superview = nullptr;
  auto& siblings = parent->m_subviews;
  auto keep = shared_from_this();
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                [this](const auto& v) { return v.get() == this; }),
                 siblings.end());
  changed();
}

UIView* UIView::viewWithTag(int wanted) {
  if (tag == wanted) return this;
  for (auto& child : m_subviews) {
    if (UIView* found = child->viewWithTag(wanted)) return found;
  }
  return nullptr;
}

nlohmann::json UIView::describe() const {
  nlohmann::json j = {{"class", className()}, {"frame", rectJson(m_frame)}};
  if (m_hidden) j["hidden"] = true;
  if (m_alpha != 1) j["alpha"] = m_alpha;
  if (tag) j["tag"] = tag;
  if (!restorationIdentifier.empty()) j["restorationIdentifier"] = restorationIdentifier;
  if (!accessibilityLabel.empty()) j["accessibilityLabel"] = accessibilityLabel;
  if (!m_subviews.empty()) {
    auto& children = j["subviews"] = nlohmann::json::array();
    for (const auto& child : m_subviews) children.push_back(child->describe());
  }
  return j;
}

void UIView::animateWithDuration(double duration, const std::function<void()>& animations,
                                 std::function<void(bool)> completion) {
  double outer = g_animationDuration;
  g_animationDuration = duration;
  animations();
  g_animationDuration = outer;
  if (!completion) return;
  if (g_animationQueue) {
    g_animationQueue->postAfter(std::chrono::milliseconds(static_cast<long>(duration * 1000)),
                                [completion = std::move(completion)] { completion(true); });
  } else {
    completion(true);
  }
}

void UIView::setAnimationQueue(MainQueue* queue) { g_animationQueue = queue; }

double UIView::currentAnimationDuration() { return g_animationDuration; }

void UIImageView::setImage(UIImage image) {
  m_image = std::move(image);
  changed();
}

nlohmann::json UIImageView::describe() const {
  auto j = UIView::describe();
  if (!m_image.path.empty())
    j["image"] = m_image.path;
  else if (!m_image.data.empty())
    j["image"] = "<" + std::to_string(m_image.data.size()) + " bytes>";
  return j;
}

void UILabel::setText(std::string text) {
  m_text = std::move(text);
  changed();
}

nlohmann::json UILabel::describe() const {
  auto j = UIView::describe();
  j["text"] = m_text;
  return j;
}

void UIButton::setTitle(std::string title) {
  m_title = std::move(title);
  changed();
}

void UIButton::sendAction() {
  if (!enabled || !action) return;
  auto keep = shared_from_this();  // the action may remove the button
  action(*this);
}

nlohmann::json UIButton::describe() const {
  auto j = UIView::describe();
  j["title"] = m_title;
  return j;
}

void UIActivityIndicatorView::startAnimating() {
  m_animating = true;
  changed();
}

void UIActivityIndicatorView::stopAnimating() {
  m_animating = false;
  changed();
}

nlohmann::json UIActivityIndicatorView::describe() const {
  auto j = UIView::describe();
  j["animating"] = m_animating;
  return j;
}

}  // namespace corva
