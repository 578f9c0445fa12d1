// Views: a tree of frames in points. The desktop renderer draws it; tests read it.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry.h"
#include "platform/mainQueue.h"
#include "ui/uiAnimation.h"
#include "ui/uiResponder.h"

namespace corva {

struct UIImage {
  std::string path;                 // a file, or empty when the image lives in `data`
  std::vector<unsigned char> data;  // encoded image bytes (PNG, JPEG, ...)
  Size size;
  std::string name;      // the packaged name it was asked by, when it has one
  bool missing = false;  // asked by name but not packaged: drawn as a placeholder
  bool empty() const { return path.empty() && data.empty(); }
};

class UIView;

enum class UIGestureRecognizerState { Possible, Began, Changed, Ended, Cancelled, Failed };

// How a view's frame follows its superview's size (bits combine). Flexible parts share a
// change of the superview's size in proportion to their current lengths.
enum UIViewAutoresizing : unsigned {
  UIViewAutoresizingNone = 0,
  UIViewAutoresizingFlexibleLeftMargin = 1 << 0,
  UIViewAutoresizingFlexibleWidth = 1 << 1,
  UIViewAutoresizingFlexibleRightMargin = 1 << 2,
  UIViewAutoresizingFlexibleTopMargin = 1 << 3,
  UIViewAutoresizingFlexibleHeight = 1 << 4,
  UIViewAutoresizingFlexibleBottomMargin = 1 << 5,
};

// What assistive technology is told a view is. Buttons, and views that take taps, are
// buttons without being told.
enum class UIAccessibilityRole {
  Automatic,
  AlertDialog,  // a modal alert: takes the keyboard focus, answers Return and Escape
  Alert,        // a passing message (a toast): read out when it appears
};

// A tap on a view, reported with the recogniser's state (the renderer reports "ended").
class UITapGestureRecognizer {
 public:
  explicit UITapGestureRecognizer(std::function<void(UITapGestureRecognizer&)> action)
      : m_action(std::move(action)) {}
  int numberOfTapsRequired = 1;
  UIGestureRecognizerState state() const { return m_state; }
  UIView* view() const { return m_view; }
  // The platform's side: a tap went through `state`.
  void report(UIGestureRecognizerState state);

 private:
  friend class UIView;
  std::function<void(UITapGestureRecognizer&)> m_action;
  UIGestureRecognizerState m_state = UIGestureRecognizerState::Possible;
  UIView* m_view = nullptr;
};

class UIView : public UIResponder, public std::enable_shared_from_this<UIView> {
 public:
  CORVA_DECLARE_CLASS(UIView)
  explicit UIView(Rect frame = {});
  ~UIView() override;

  Rect frame() const { return m_frame; }
  void setFrame(Rect frame);
  Rect bounds() const { return {0, 0, m_frame.width, m_frame.height}; }

  Color backgroundColor() const { return m_backgroundColor; }
  void setBackgroundColor(Color color);
  double alpha() const { return m_alpha; }
  void setAlpha(double alpha);
  bool isHidden() const { return m_hidden; }
  void setHidden(bool hidden);
  double cornerRadius() const { return m_cornerRadius; }
  void setCornerRadius(double radius);
  double borderWidth() const { return m_borderWidth; }
  Color borderColor() const { return m_borderColor; }
  void setBorder(double width, Color color);
  void setBorderWidth(double width);
  void setBorderColor(Color color);

  int tag = 0;
  // Keeps this view the size of its superview's bounds when that changes.
  bool fillsSuperview = false;
  // Keeps this view centred in its superview when that changes size.
  bool centeredInSuperview = false;
  // Keeps this view's place and size relative to its superview when that changes size.
  unsigned autoresizingMask = UIViewAutoresizingNone;
  std::string restorationIdentifier;
  // Accessibility: the name a screen reader speaks, what follows it (a badge's count), a
  // dialog's message; the identifier finds the view in tests and is never spoken.
  std::string accessibilityLabel;
  std::string accessibilityValue;
  std::string accessibilityHint;
  std::string accessibilityIdentifier;
  UIAccessibilityRole accessibilityRole = UIAccessibilityRole::Automatic;
  // A dialog's buttons for Return (its default) and Escape (the one that only closes it);
  // empty where it has none.
  std::weak_ptr<UIView> accessibilityDefaultButton;
  std::weak_ptr<UIView> accessibilityEscapeButton;
  // Acts as a tap or a press would (a button's action, a tap recogniser's); false when the
  // view does nothing when activated.
  virtual bool accessibilityActivate();
  // True for views a person can press: buttons and views with a tap recogniser.
  bool isAccessibilityButton() const;
  // False: pointer input passes through this view and its subviews to what lies below.
  bool userInteractionEnabled = true;

  void addSubview(std::shared_ptr<UIView> view);
  void insertSubview(std::shared_ptr<UIView> view, size_t index);
  void removeFromSuperview();
  const std::vector<std::shared_ptr<UIView>>& subviews() const { return m_subviews; }
  UIView* superview() const { return m_superview; }
  // The first view with this tag in this subtree (depth first), or nullptr.
  UIView* viewWithTag(int tag);

  // Seconds over which the last change of alpha should be shown (0 = at once).
  double alphaTransition() const { return m_alphaTransition; }
  // A platform widget that draws this view's content (a web view), or nullptr.
  virtual void* nativeWidget() const { return nullptr; }

  // State for the automation channel and tests.
  virtual nlohmann::json describe() const;

  // Animates the changes made in `animations` over `duration`: the final values are set at once
  // (the renderer interpolates what the user sees) and `completion(true)` runs on the main queue
  // when the time is up.
  static void animateWithDuration(double duration, const std::function<void()>& animations,
                                  std::function<void(bool)> completion = nullptr);
  static void animateWithDuration(double duration, UIViewAnimationCurve curve,
                                  const std::function<void()>& animations,
                                  std::function<void(bool)> completion = nullptr);
  // The frame as presented now on the animation clock (the model frame when not animating).
  Rect presentationFrame() const;
  // The uniform scale of the view's transform as presented now (1 without an animation).
  double presentationScale() const;
  const UIViewFrameAnimation* frameAnimation() const {
    return m_frameAnimation ? &*m_frameAnimation : nullptr;
  }
  // Attaches a key-frame animation under `key`, replacing one with the same key.
  void addAnimation(CAKeyframeAnimation animation, const std::string& key);
  const CAKeyframeAnimation* animationForKey(const std::string& key) const;
  void removeAllAnimations();
  // True while an animation of this view still changes what is drawn.
  bool isAnimating() const;
  // Seconds on the animation clock (the queue's clock); 0 without one.
  static double animationTime();
  static MainQueue* animationQueue();

  // Taps on the view itself (not on its buttons).
  void addGestureRecognizer(std::shared_ptr<UITapGestureRecognizer> recognizer);
  const std::vector<std::shared_ptr<UITapGestureRecognizer>>& gestureRecognizers() const {
    return m_gestureRecognizers;
  }
  // Subviews outside the bounds are cut off (the renderer's default); false lets them show.
  bool clipsToBounds = true;
  // The queue animation completions run on; set by the application at start.
  static void setAnimationQueue(MainQueue* queue);
  // Duration of the animation currently being recorded (0 outside animateWithDuration).
  static double currentAnimationDuration();

  // Called after any change in any view, so the renderer can redraw.
  static void setChangeListener(std::function<void()> listener);
  static void notifyChange() { changed(); }

  // A user-defined attribute from a layout file; false when the class has no such attribute.
  virtual bool setAttribute(const std::string& key, const nlohmann::json& value) {
    (void)key;
    (void)value;
    return false;
  }
  // Named actions a layout file may bind a button to ("clickConfirm:"); false when unknown.
  virtual bool performAction(const std::string& selector, UIView& sender) {
    (void)selector;
    (void)sender;
    return false;
  }

 protected:
  static void changed();

 private:
  // Takes the superview's new bounds: fills or centres where asked, else follows the
  // autoresizing mask from the superview's `previous` size when there was one.
  void followSuperview(std::optional<Size> previous = std::nullopt);

 private:
  Rect m_frame;
  Color m_backgroundColor = Color::clear();
  double m_alpha = 1;
  double m_alphaTransition = 0;
  bool m_hidden = false;
  double m_cornerRadius = 0;
  double m_borderWidth = 0;
  Color m_borderColor = Color::black();  // a layer's default border colour
  std::vector<std::shared_ptr<UIView>> m_subviews;
  UIView* m_superview = nullptr;
  std::optional<UIViewFrameAnimation> m_frameAnimation;
  std::vector<std::pair<std::string, CAKeyframeAnimation>> m_layerAnimations;
  std::vector<std::shared_ptr<UITapGestureRecognizer>> m_gestureRecognizers;
};

class UIImageView : public UIView {
 public:
  CORVA_DECLARE_CLASS(UIImageView)
  // An image takes no pointer input unless told to, so a cover lets clicks reach what it covers.
  explicit UIImageView(Rect frame = {}) : UIView(frame) { userInteractionEnabled = false; }
  const UIImage& image() const { return m_image; }
  void setImage(UIImage image);
  nlohmann::json describe() const override;

 private:
  UIImage m_image;
};

enum class TextAlignment { Left, Center, Right };

class UILabel : public UIView {
 public:
  CORVA_DECLARE_CLASS(UILabel)
  using UIView::UIView;
  const std::string& text() const { return m_text; }
  void setText(std::string text);
  double fontSize = 17;
  bool bold = false;
  Color textColor = Color::black();
  TextAlignment textAlignment = TextAlignment::Left;
  int numberOfLines = 1;  // 0 = as many as needed
  bool adjustsFontSizeToFitWidth = false;
  nlohmann::json describe() const override;
  // The size the text needs within `maxWidth` (wrapping when numberOfLines != 1).
  Size sizeThatFits(double maxWidth) const;
  // Measures text for layout; the desktop installs the real one, else an estimate is used.
  using TextMeasurer = std::function<Size(const std::string& text, double fontSize, bool bold,
                                          double maxWidth, bool wrap)>;
  static void setTextMeasurer(TextMeasurer measurer);
  static Size estimateTextSize(const std::string& text, double fontSize, double maxWidth,
                               bool wrap);

 private:
  std::string m_text;
};

enum class UIControlState { Normal, Highlighted, Selected };

class UIButton : public UIView {
 public:
  CORVA_DECLARE_CLASS(UIButton)
  using UIView::UIView;
  const std::string& title() const { return m_title; }
  void setTitle(std::string title);
  double fontSize = 17;
  bool bold = false;
  Color titleColor = Color::rgb(0, 122, 255);  // the normal state's
  bool enabled = true;
  // Target-action: runs when the button is pressed.
  std::function<void(UIButton&)> action;
  void sendAction();
  bool accessibilityActivate() override;
  nlohmann::json describe() const override;

  // Images and colours by state; the highlighted and selected states fall back to normal.
  void setImage(UIImage image, UIControlState state = UIControlState::Normal);
  void setBackgroundImage(UIImage image, UIControlState state = UIControlState::Normal);
  void setTitleColor(Color color, UIControlState state = UIControlState::Normal);
  const UIImage* imageForState(UIControlState state) const;
  const UIImage* backgroundImageForState(UIControlState state) const;
  bool isSelected() const { return m_selected; }
  void setSelected(bool selected);
  bool isHighlighted() const { return m_highlighted; }
  void setHighlighted(bool highlighted);
  // What the button shows in its current state.
  UIControlState currentState() const;
  const UIImage* currentImage() const;
  const UIImage* currentBackgroundImage() const;
  Color currentTitleColor() const;

  // Places the image view and the title label; subclasses adjust. The base puts the image in
  // the middle of the space above the title, the title along the bottom edge (alone: centred).
  virtual void layoutSubviews();
  Rect imageViewFrame;
  Rect titleLabelFrame;

 private:
  std::string m_title;
  std::map<UIControlState, UIImage> m_images;
  std::map<UIControlState, UIImage> m_backgroundImages;
  std::map<UIControlState, Color> m_titleColors;
  bool m_selected = false;
  bool m_highlighted = false;
};

class UIActivityIndicatorView : public UIView {
 public:
  CORVA_DECLARE_CLASS(UIActivityIndicatorView)
  using UIView::UIView;
  bool isAnimating() const { return m_animating; }
  void startAnimating();
  void stopAnimating();
  nlohmann::json describe() const override;

 private:
  bool m_animating = false;
};

}  // namespace corva
