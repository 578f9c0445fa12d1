/*
 * Implements the base view and its built-in subclasses. Views form a tree of shared-owned children
 * with raw parent pointers, and frames follow the parent through fill, centre and autoresizing
 * rules. A single global listener is fired after each change. Animation uses process-wide state:
 * animateWithDuration sets a duration and curve that setFrame and setAlpha read while its block
 * runs, and times come from the clock of the queue passed to setAnimationQueue. describe turns a
 * view and its subtree into JSON. Labels are measured by an installed measurer or a built-in
 * estimate, and buttons pick images and title colours by control state.
 */
#include "ui/uiView.h"

#include <algorithm>
#include <cmath>

namespace corva {

CORVA_DEFINE_CLASS(UIView, UIResponder, "frame", "bounds", "backgroundColor", "alpha", "hidden",
                   "tag", "subviews", "superview", "restorationIdentifier")
CORVA_DEFINE_CLASS(UIImageView, UIView, "image")
CORVA_DEFINE_CLASS(UILabel, UIView, "text", "font", "textColor", "textAlignment", "numberOfLines")
CORVA_DEFINE_CLASS(UIButton, UIView, "titleLabel", "enabled")
CORVA_DEFINE_CLASS(UIActivityIndicatorView, UIView, "animating")

namespace {
// A function-local static, so the single listener exists before any view first calls changed.
std::function<void()>& listener() {
  static std::function<void()> l;
  return l;
}
// Process-wide animation state: the queue and clock are set by setAnimationQueue, and the duration
// is non-zero only inside an animateWithDuration block given a positive duration.
MainQueue* g_animationQueue = nullptr;
Clock* g_animationClock = nullptr;
std::chrono::system_clock::time_point g_animationEpoch;
double g_animationDuration = 0;
UIViewAnimationCurve g_animationCurve = UIViewAnimationCurve::EaseInOut;
UILabel::TextMeasurer g_textMeasurer;

nlohmann::json rectJson(const Rect& r) { return {r.x, r.y, r.width, r.height}; }
}  // namespace

UIView::UIView(Rect frame) : m_frame(frame) {}

UIView::~UIView() {
  // Children may outlive their parent through other owners; clearing their raw back pointers keeps
  // them from reaching the freed parent.
  for (auto& child : m_subviews) child->m_superview = nullptr;
}

void UIView::changed() {
  if (listener()) listener()();
}

void UIView::setChangeListener(std::function<void()> l) { listener() = std::move(l); }

void UIView::setFrame(Rect frame) {
  // Only a change of size moves children; a pure move leaves their frames alone.
  bool resized = frame.width != m_frame.width || frame.height != m_frame.height;
  // Inside an animation block with a clock, a real change starts a frame animation; outside a
  // block any running frame animation is dropped; in a block without a clock the old animation is
  // kept.
  if (g_animationDuration > 0 && g_animationClock && frame != m_frame) {
    // From wherever the view is presented now, so a new animation takes over smoothly.
    double now = animationTime();
    m_frameAnimation = UIViewFrameAnimation{presentationFrame(), frame, now, g_animationDuration,
                                            g_animationCurve};
  } else if (g_animationDuration <= 0) {
    m_frameAnimation.reset();
  }
  // The old size is passed down so autoresizing children can split the difference.
  const Size previous{m_frame.width, m_frame.height};
  m_frame = frame;
  if (resized) {
    for (auto& child : m_subviews) child->followSuperview(previous);
  }
  changed();
}

void UIView::setBackgroundColor(Color color) {
  m_backgroundColor = color;
  changed();
}

void UIView::setAlpha(double alpha) {
  m_alpha = alpha;
  // Records the duration of the current block, or 0 outside one.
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
  // A null view or the view itself is ignored.
  if (!view || view.get() == this) return;
  auto keep = view;  // removeFromSuperview may drop the last other reference
  // Detaching from the old parent first keeps a view in at most one subview list.
  if (view->m_superview) view->removeFromSuperview();
  view->m_superview = this;
  // No previous size is passed, so on attach only the fill and centre rules apply, not the mask.
  view->followSuperview();
  // SIZE_MAX, or any index past the end, appends.
  index = std::min(index, m_subviews.size());
  m_subviews.insert(m_subviews.begin() + static_cast<std::ptrdiff_t>(index), std::move(view));
  changed();
}

namespace {
// One axis of the autoresizing rule: the flexible parts among (leading margin, length,
// trailing margin) share `delta` in proportion to their lengths (equally when all are 0).
void resizeAxis(double& origin, double& length, double outer, double delta, bool flexLead,
                bool flexLength, bool flexTrail) {
  // Example: outer 300, origin 50, length 100, flexible lead and length, delta 60. The shares are
  // taken over 150, so origin becomes 70, length 140, and the trailing 150 stays.
  if (delta == 0 || !(flexLead || flexLength || flexTrail)) return;
  const double lead = origin, trail = outer - origin - length;
  const double total = (flexLead ? std::max(0.0, lead) : 0) +
                       (flexLength ? std::max(0.0, length) : 0) +
                       (flexTrail ? std::max(0.0, trail) : 0);
  // Used only when every flexible part is zero: two parts with delta 10 take 5 each.
  const int parts = (flexLead ? 1 : 0) + (flexLength ? 1 : 0) + (flexTrail ? 1 : 0);
  auto share = [&](bool flexible, double part) {
    if (!flexible) return 0.0;
    return total > 0 ? delta * std::max(0.0, part) / total : delta / parts;
  };
  // The trailing margin takes what is left.
  origin += share(flexLead, lead);
  // The length is clamped at zero when the superview shrinks past it.
  length = std::max(0.0, length + share(flexLength, length));
}
}  // namespace

void UIView::followSuperview(std::optional<Size> previous) {
  if (!m_superview) return;
  Rect outer = m_superview->bounds();
  // Fill and centre take precedence over the mask and run even on first attach.
  if (fillsSuperview) {
    setFrame(outer);
  } else if (centeredInSuperview) {
    setFrame({(outer.width - m_frame.width) / 2, (outer.height - m_frame.height) / 2, m_frame.width,
              m_frame.height});
  } else if (previous && autoresizingMask != UIViewAutoresizingNone) {
    Rect f = m_frame;
    const unsigned m = autoresizingMask;
    resizeAxis(f.x, f.width, previous->width, outer.width - previous->width,
               m & UIViewAutoresizingFlexibleLeftMargin, m & UIViewAutoresizingFlexibleWidth,
               m & UIViewAutoresizingFlexibleRightMargin);
    resizeAxis(f.y, f.height, previous->height, outer.height - previous->height,
               m & UIViewAutoresizingFlexibleTopMargin, m & UIViewAutoresizingFlexibleHeight,
               m & UIViewAutoresizingFlexibleBottomMargin);
    // setFrame is skipped when nothing moved, so no change notification is sent.
    if (f != m_frame) setFrame(f);
  }
}

bool UIView::isAccessibilityButton() const {
  // A view counts as a button if it is a UIButton or has any tap recognizer.
  return dynamic_cast<const UIButton*>(this) != nullptr || !m_gestureRecognizers.empty();
}

bool UIView::accessibilityActivate() {
  if (!userInteractionEnabled || m_gestureRecognizers.empty()) return false;
  // Keeps the view alive if an action removes it; this requires that the view is owned by a
  // shared_ptr.
  auto keep = shared_from_this();
  auto recognizers = m_gestureRecognizers;  // a copy: the action may change them
  // Each recognizer fires as an ended tap and then returns to Possible.
  for (auto& r : recognizers) r->report(UIGestureRecognizerState::Ended);
  return true;
}

void UIView::removeFromSuperview() {
  UIView* parent = m_superview;
  if (!parent) return;
  // The back pointer is cleared and the view is held alive before the erase drops the parent's
  // reference.
  m_superview = nullptr;
  auto& siblings = parent->m_subviews;
  auto keep = shared_from_this();
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                [this](const auto& v) { return v.get() == this; }),
                 siblings.end());
  changed();
}

UIView* UIView::viewWithTag(int wanted) {
  // Depth-first search that checks the view itself before its children in order; the first match
  // wins.
  if (tag == wanted) return this;
  for (auto& child : m_subviews) {
    if (UIView* found = child->viewWithTag(wanted)) return found;
  }
  return nullptr;
}

nlohmann::json UIView::describe() const {
  // Class and frame always appear; other keys appear only when they differ from their defaults,
  // which keeps snapshots short.
  nlohmann::json j = {{"class", className()}, {"frame", rectJson(m_frame)}};
  if (m_hidden) j["hidden"] = true;
  if (m_alpha != 1) j["alpha"] = m_alpha;
  if (isAnimating()) j["presentationFrame"] = rectJson(presentationFrame());
  if (double scale = presentationScale(); scale != 1) j["scale"] = scale;
  if (tag) j["tag"] = tag;
  if (!restorationIdentifier.empty()) j["restorationIdentifier"] = restorationIdentifier;
  if (!accessibilityLabel.empty()) j["accessibilityLabel"] = accessibilityLabel;
  if (!accessibilityValue.empty()) j["accessibilityValue"] = accessibilityValue;
  if (!accessibilityIdentifier.empty()) j["accessibilityIdentifier"] = accessibilityIdentifier;
  if (accessibilityRole != UIAccessibilityRole::Automatic) {
    // Any role other than Automatic and AlertDialog is written as alert.
    j["accessibilityRole"] =
        accessibilityRole == UIAccessibilityRole::AlertDialog ? "alertDialog" : "alert";
  }
  if (!m_subviews.empty()) {
    auto& children = j["subviews"] = nlohmann::json::array();
    for (const auto& child : m_subviews) children.push_back(child->describe());
  }
  return j;
}

void UIView::animateWithDuration(double duration, const std::function<void()>& animations,
                                 std::function<void(bool)> completion) {
  animateWithDuration(duration, UIViewAnimationCurve::EaseInOut, animations, std::move(completion));
}

void UIView::animateWithDuration(double duration, UIViewAnimationCurve curve,
                                 const std::function<void()>& animations,
                                 std::function<void(bool)> completion) {
  // Saving and restoring the outer values lets blocks nest without an inner block ending the outer
  // one.
  double outer = g_animationDuration;
  UIViewAnimationCurve outerCurve = g_animationCurve;
  g_animationDuration = duration;
  g_animationCurve = curve;
  animations();
  g_animationDuration = outer;
  g_animationCurve = outerCurve;
  if (!completion) return;
  // The completion runs after the duration on the queue, or at once without a queue; both paths
  // pass true.
  if (g_animationQueue) {
    g_animationQueue->postAfter(std::chrono::milliseconds(static_cast<long>(duration * 1000)),
                                [completion = std::move(completion)] { completion(true); });
  } else {
    completion(true);
  }
}

void UIView::setAnimationQueue(MainQueue* queue) {
  g_animationQueue = queue;
  // The queues the app runs on carry their clock; animations are timed on it.
  g_animationClock = dynamic_cast<Clock*>(queue);
  // Times count from here: small numbers keep sub-microsecond precision in a double.
  if (g_animationClock) g_animationEpoch = g_animationClock->now();
}

MainQueue* UIView::animationQueue() { return g_animationQueue; }

double UIView::animationTime() {
  if (!g_animationClock) return 0;
  auto since = g_animationClock->now() - g_animationEpoch;
  return std::chrono::duration<double>(since).count();
}

Rect UIView::presentationFrame() const {
  // Without an animation the model frame is shown; otherwise the frame is interpolated at the
  // current time.
  if (!m_frameAnimation) return m_frame;
  return m_frameAnimation->frameAt(animationTime());
}

double UIView::presentationScale() const {
  double now = animationTime();
  double scale = 1;
  // The animation added last wins, as the layer's last one does.
  for (const auto& [key, animation] : m_layerAnimations) {
    double s = 1;
    // Only transform animations that give a scale at this time count; others leave the scale
    // unchanged.
    if (animation.keyPath == "transform" && animation.scaleAt(now, &s)) scale = s;
  }
  return scale;
}

void UIView::addAnimation(CAKeyframeAnimation animation, const std::string& key) {
  // The begin time stamped here also tells this instance apart from a later one under the same
  // key.
  animation.beginTime = animationTime();
  // One animation per key: a new one replaces the old.
  std::erase_if(m_layerAnimations, [&](const auto& entry) { return entry.first == key; });
  // Removal is scheduled only when requested and a queue exists; otherwise the animation stays
  // until removeAllAnimations.
  if (animation.removedOnCompletion && g_animationQueue) {
    std::weak_ptr<UIView> weak = weak_from_this();
    double begin = animation.beginTime;
    g_animationQueue->postAfter(
        std::chrono::milliseconds(static_cast<long>(animation.duration * 1000)),
        [weak, key, begin] {
          auto self = weak.lock();
          if (!self) return;
          std::erase_if(self->m_layerAnimations, [&](const auto& entry) {
            // Matching the begin time too keeps this timer from removing a newer animation under
            // the same key. A view not owned by a shared_ptr gives an empty weak pointer and is
            // never cleaned up.
            return entry.first == key && entry.second.beginTime == begin;
          });
          changed();
        });
  }
  // Appended last, so presentationScale lets it win over older ones.
  m_layerAnimations.emplace_back(key, std::move(animation));
  changed();
}

const CAKeyframeAnimation* UIView::animationForKey(const std::string& key) const {
  for (const auto& [k, animation] : m_layerAnimations) {
    if (k == key) return &animation;
  }
  return nullptr;
}

void UIView::removeAllAnimations() {
  m_layerAnimations.clear();
  m_frameAnimation.reset();
  changed();
}

bool UIView::isAnimating() const {
  double now = animationTime();
  // True while any frame or layer animation is unfinished at the current time.
  if (m_frameAnimation && !m_frameAnimation->finishedAt(now)) return true;
  for (const auto& [key, animation] : m_layerAnimations) {
    if (!animation.finishedAt(now)) return true;
  }
  return false;
}

void UITapGestureRecognizer::report(UIGestureRecognizerState state) {
  // The recognizer reports `state` only during the action and is reset to Possible afterwards.
  m_state = state;
  if (m_action) m_action(*this);
  m_state = UIGestureRecognizerState::Possible;
}

void UIView::addGestureRecognizer(std::shared_ptr<UITapGestureRecognizer> recognizer) {
  if (!recognizer) return;
  // Raw back pointer to the owning view.
  recognizer->m_view = this;
  m_gestureRecognizers.push_back(std::move(recognizer));
  changed();
}

double UIView::currentAnimationDuration() { return g_animationDuration; }

void UIImageView::setImage(UIImage image) {
  m_image = std::move(image);
  changed();
}

nlohmann::json UIImageView::describe() const {
  auto j = UIView::describe();
  // A path is preferred; raw data is shown only as its byte count.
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

void UILabel::setTextMeasurer(TextMeasurer measurer) { g_textMeasurer = std::move(measurer); }

Size UILabel::estimateTextSize(const std::string& text, double fontSize, double maxWidth,
                               bool wrap) {
  // Latin characters take about half an em, Hangul and other wide scripts a whole one.
  double lineHeight = std::ceil(fontSize * 1.2);
  double widest = 0, line = 0;
  int lines = 1;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      widest = std::max(widest, line);
      line = 0;
      ++lines;
      ++i;
      continue;
    }
    // The lead byte gives the UTF-8 sequence length, and the whole sequence is skipped in one
    // step.
    size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // 0.55 em for ASCII, 0.6 em for two-byte characters, 1 em for longer ones: at 10 pt "ab"
    // measures 11 and one Hangul syllable 10.
    double w = fontSize * (c < 0x80 ? 0.55 : len >= 3 ? 1.0 : 0.6);
    // Breaks before the character that would overflow, but never leaves a line empty, so a
    // character wider than maxWidth sits alone on its line.
    if (wrap && maxWidth > 0 && line + w > maxWidth && line > 0) {
      widest = std::max(widest, line);
      line = 0;
      ++lines;
    }
    line += w;
    i += len;
  }
  widest = std::max(widest, line);
  // Unwrapped text is clipped to maxWidth.
  if (!wrap && maxWidth > 0) widest = std::min(widest, maxWidth);
  // Empty text measures 0×0 rather than one line high.
  if (text.empty()) return {0, 0};
  // Example: "hello" at 10 pt, unwrapped, is 5 × 5.5 = 27.5 wide, rounded up to 28, and 12 high.
  return {std::ceil(widest), lineHeight * lines};
}

Size UILabel::sizeThatFits(double maxWidth) const {
  // Any numberOfLines other than 1, including 0, allows wrapping.
  bool wrap = numberOfLines != 1;
  // An installed measurer replaces the estimate and also gets the bold flag, which the estimate
  // ignores.
  if (g_textMeasurer) return g_textMeasurer(m_text, fontSize, bold, maxWidth, wrap);
  return estimateTextSize(m_text, fontSize, maxWidth, wrap);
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

bool UIButton::accessibilityActivate() {
  // Reports whether activation acted; it requires userInteractionEnabled in addition to
  // sendAction's checks.
  if (!enabled || !userInteractionEnabled || !action) return false;
  sendAction();
  return true;
}

nlohmann::json UIButton::describe() const {
  auto j = UIView::describe();
  j["title"] = m_title;
  if (m_selected) j["selected"] = true;
  if (const UIImage* image = currentImage()) j["image"] = image->name;
  if (const UIImage* image = currentBackgroundImage()) j["backgroundImage"] = image->name;
  return j;
}

void UIButton::setImage(UIImage image, UIControlState state) {
  m_images[state] = std::move(image);
  changed();
}

void UIButton::setBackgroundImage(UIImage image, UIControlState state) {
  m_backgroundImages[state] = std::move(image);
  changed();
}

void UIButton::setTitleColor(Color color, UIControlState state) {
  // The Normal colour also becomes the plain fallback titleColor.
  if (state == UIControlState::Normal) titleColor = color;
  m_titleColors[state] = color;
  changed();
}

namespace {
template <typename T>
const T* forState(const std::map<UIControlState, T>& table, UIControlState state) {
  // Falls back to the Normal entry, then to null.
  auto it = table.find(state);
  if (it == table.end()) it = table.find(UIControlState::Normal);
  return it == table.end() ? nullptr : &it->second;
}
}  // namespace

const UIImage* UIButton::imageForState(UIControlState state) const {
  return forState(m_images, state);
}

const UIImage* UIButton::backgroundImageForState(UIControlState state) const {
  return forState(m_backgroundImages, state);
}

void UIButton::setSelected(bool selected) {
  m_selected = selected;
  changed();
}

void UIButton::setHighlighted(bool highlighted) {
  m_highlighted = highlighted;
  changed();
}

UIControlState UIButton::currentState() const {
  // Highlighted wins over selected; there is no combined state.
  if (m_highlighted) return UIControlState::Highlighted;
  if (m_selected) return UIControlState::Selected;
  return UIControlState::Normal;
}

const UIImage* UIButton::currentImage() const { return imageForState(currentState()); }

const UIImage* UIButton::currentBackgroundImage() const {
  return backgroundImageForState(currentState());
}

Color UIButton::currentTitleColor() const {
  // A state without its own entry falls back to titleColor.
  auto it = m_titleColors.find(currentState());
  return it == m_titleColors.end() ? titleColor : it->second;
}

// Example: 60×60 bounds, 14-pt font (title 17 high) and a 24×24 image: the title goes at y 41 and
// the image at (18, 8.5).
void UIButton::layoutSubviews() {
  Rect b = bounds();
  const UIImage* image = currentImage();
  Size imageSize = image ? image->size : Size{};
  double titleHeight = m_title.empty() ? 0 : std::ceil(fontSize * 1.2);
  // An image without a positive size counts as none; the title is centred vertically and the empty
  // image frame sits at the centre.
  if (imageSize.width <= 0 || imageSize.height <= 0) {
    imageViewFrame = {b.width / 2, b.height / 2, 0, 0};
    titleLabelFrame = {0, (b.height - titleHeight) / 2, b.width, titleHeight};
    return;
  }
  if (titleHeight == 0) {
    imageViewFrame = {(b.width - imageSize.width) / 2, (b.height - imageSize.height) / 2,
                      imageSize.width, imageSize.height};
    titleLabelFrame = {b.width / 2, b.height / 2, 0, 0};
    return;
  }
  // With both present, the title sits 2 points above the bottom and the image is centred in the
  // space above it.
  double above = b.height - titleHeight - 2;
  titleLabelFrame = {0, above, b.width, titleHeight};
  imageViewFrame = {(b.width - imageSize.width) / 2, (above - imageSize.height) / 2,
                    imageSize.width, imageSize.height};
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
  // Always written, false included.
  j["animating"] = m_animating;
  return j;
}

}  // namespace corva
