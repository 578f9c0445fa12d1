// View controllers with the platform's life-cycle calls and modal presentation.
#pragma once
#include <functional>
#include <memory>

#include "ui/uiView.h"

namespace corva {

class UIWindow;
class UITabBarController;

class UIViewController : public UIResponder, public std::enable_shared_from_this<UIViewController> {
 public:
  CORVA_DECLARE_CLASS(UIViewController)
  UIViewController() = default;
  ~UIViewController() override;

  // Loads the view on first use: loadView() then viewDidLoad().
  std::shared_ptr<UIView> view();
  bool isViewLoaded() const { return m_view != nullptr; }
  void setView(std::shared_ptr<UIView> view) { m_view = std::move(view); }

  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewWillAppear(bool animated) { (void)animated; }
  virtual void viewDidAppear(bool animated) { (void)animated; }
  virtual void viewWillDisappear(bool animated) { (void)animated; }
  virtual void viewDidDisappear(bool animated) { (void)animated; }
  // The window is about to take `size` (its views follow their autoresizing rules right
  // after); the base passes it on to what this controller presents.
  virtual void viewWillTransitionToSize(Size size);

  // Presents over the window that shows this controller; ignored while one is presented.
  void presentViewController(std::shared_ptr<UIViewController> controller, bool animated,
                             std::function<void()> completion = nullptr);
  // Dismisses what this controller presents, or this controller when it is presented; then
  // posts kDidDismissNotification (object: the presenter, now free to present again).
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion = nullptr);
  static constexpr const char* kDidDismissNotification = "UIViewControllerDidDismiss";
  UIViewController* presentedViewController() const { return m_presented.get(); }
  UIViewController* presentingViewController() const { return m_presenting; }
  // The app has no navigation stacks; kept for the modal tests that ask.
  UIViewController* navigationController() const { return nullptr; }
  UITabBarController* tabBarController() const { return m_tabBarController; }

  int modalPresentationStyle = 0;

  // The window whose tree holds this controller's view, or nullptr.
  UIWindow* window() const;

  // Appearance calls, forwarded to child controllers by containers.
  virtual void beginAppearance(bool appearing, bool animated);
  virtual void endAppearance(bool appearing, bool animated);

 protected:
  friend class UITabBarController;
  UITabBarController* m_tabBarController = nullptr;

 private:
  std::shared_ptr<UIView> m_view;
  std::shared_ptr<UIViewController> m_presented;
  UIViewController* m_presenting = nullptr;
};

}  // namespace corva
