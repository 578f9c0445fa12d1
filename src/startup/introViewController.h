// The intro screen: the first root of the window.
#pragma once
#include "ui/uiViewController.h"

namespace corva {

class IntroViewController : public UIViewController {
 public:
  CORVA_DECLARE_CLASS(IntroViewController)
  IntroViewController();
  ~IntroViewController() override;
  void viewDidAppear(bool animated) override;

 private:
  bool m_handedOver = false;
};

}  // namespace corva
