/*
 * Tests the quick bar, the sliding sub menu, the test screen, the custom alert and image lookup,
 * all against the fake clock in `queue`, which only moves when a test advances it. Model frames
 * change at once, while `presentationFrame` and `presentationScale` show where an animation
 * currently is. Delegate callbacks are collected by `Recorder`, so each test compares the exact
 * indexes reported, in order. Alerts listen on the shared `NotificationCenter`, so the fixture
 * empties it around every test to keep `observerCount` readings local.
 */
#include "app/appDelegate.h"
#include "menus/tabMenuView.h"
#include "menus/tabSubMenuView.h"
#include "menus/wyCustomAlertView.h"
#include "services/globalObject.h"
#include "support/fakes.h"
#include "ui/uiApplication.h"
#include "ui/uiImageNamed.h"
#include "web/tab2MainViewController.h"

namespace corva {
namespace {

using namespace std::chrono_literals;

// Image lookup is pointed at the test resource directory so that packaged names such as
// `tabBarImage1Off` resolve to real files.
class MenusTest : public test::AppTest {
 protected:
  MenusTest() {
    setImageResourceDirectory(CORVAMALL_TEST_RESOURCES);
    NotificationCenter::reset();
  }
  // Resetting again on teardown drops any observer a shown alert left behind, so the next test
  // starts with no listeners.
  ~MenusTest() override { NotificationCenter::reset(); }
};

TEST_F(MenusTest, MenuButtonCentresItsImageAndIgnoresItsSpacings) {
  auto button = TabMenuButton::buttonWithType();
  button->setFrame({0, 0, 75, 49});
  UIImage image;
  image.path = "x.png";
  image.size = {24, 30};
  button->setImage(image);
  button->setTitle("홈");
  // Whatever the spacings (0, 2 or 40), the image stays centred in the 75 x 49 frame: x = (75 -
  // 24) / 2 = 25.5 and y = (49 - 30) / 2 = 9.5.
  for (long space : {0L, 2L, 40L}) {
    button->mTopSpace = space;
    button->mImageTextSpace = space;
    button->layoutSubviews();
    EXPECT_EQ(button->imageViewFrame, (Rect{25.5, 9.5, 24, 30}));
  }
  // The base layout puts the same image above the title instead.
  UIButton plain(Rect{0, 0, 75, 49});
  plain.setImage(image);
  plain.setTitle("홈");
  plain.layoutSubviews();
  EXPECT_LT(plain.imageViewFrame.y, 9.5);
  EXPECT_GT(plain.titleLabelFrame.y, plain.imageViewFrame.y);
}

TEST_F(MenusTest, QuickBarLayoutAndBadges) {
  auto bar = std::make_shared<TabMenuView>(Rect{0, 618, 375, 49});
  // Five buttons share the 375-wide bar at 75 each, so button 1 starts at x 75. Its badge at x 130
  // lies inside that button's span of 75 to 150.
  ASSERT_TRUE(bar->m_btnMenu[4]);
  EXPECT_EQ(bar->m_btnMenu[1]->frame(), (Rect{75, 0, 75, 49}));
  EXPECT_EQ(bar->m_labelBadge[1]->frame().x, 130);
  EXPECT_EQ(bar->m_btnMenu[0]->title(), "홈");
  EXPECT_EQ(bar->m_btnMenu[4]->currentTitleColor(), Color::white());
  EXPECT_EQ(bar->m_btnMenu[0]->currentTitleColor(), Color::rgb(109, 86, 91));
  EXPECT_FALSE(bar->m_btnMenu[0]->currentImage()->missing);
  for (auto& badge : bar->m_labelBadge) EXPECT_TRUE(badge->isHidden());

  struct Case {
    long count;
    bool shown;
    const char* text;
  } cases[] = {{99, true, "99"},          {100, true, "99+"},   {1, true, "1"},
               {0, false, nullptr},       {-1, false, nullptr}, {123456789, true, "99+"},
               {LONG_MIN, false, nullptr}};
  for (const auto& c : cases) {
    bar->setBadge(c.count, 2);
    EXPECT_EQ(!bar->m_labelBadge[2]->isHidden(), c.shown) << c.count;
    if (c.text) {
      EXPECT_EQ(bar->m_labelBadge[2]->text(), c.text);
    }
  }
  // Indexes 5 and -1 fall outside the five badges; the calls only have to return without touching
  // any badge.
  bar->setBadge(5, 5);  // outside the bar: nothing
  bar->setBadge(5, -1);

  auto& shared = GlobalObject::sharedInstance()->getShareData();
  // The shared data holds an int for the cart and the string "250" for tickets. `reloadBadge`
  // reads both as counts, so 3 shows as "3" and 250 as "99+" (badges 1 and 3), while a missing key
  // hides its badge.
  shared["SD_BADGE_CART_COUNT"] = 3;
  shared["SD_BADGE_EXCHANGE_TICKET_COUNT"] = "250";
  bar->reloadBadge();
  EXPECT_EQ(bar->m_labelBadge[1]->text(), "3");
  EXPECT_TRUE(bar->m_labelBadge[2]->isHidden());  // absent counts as 0
  EXPECT_EQ(bar->m_labelBadge[3]->text(), "99+");
  EXPECT_TRUE(bar->m_labelBadge[0]->isHidden());
  EXPECT_TRUE(bar->m_labelBadge[4]->isHidden());
}

// Each delegate method appends the index it receives, so a repeated or missing call shows up when
// the whole vector is compared.
struct Recorder : TabMenuViewDelegate, TabSubMenuViewwDelegate, WYCustomAlertViewDelegate {
  std::vector<long> bar, sub, alert;
  void didTabMenuViewClickButton(long i) override { bar.push_back(i); }
  void didTabSubMenuViewClickButton(long i) override { sub.push_back(i); }
  void clickedButtonAtIndex(WYCustomAlertView&, long i) override { alert.push_back(i); }
};

TEST_F(MenusTest, QuickBarReportsTheTappedIndex) {
  auto bar = std::make_shared<TabMenuView>(Rect{0, 618, 375, 49});
  // No delegate is set yet, so the tap must simply be ignored.
  bar->m_btnMenu[3]->sendAction();  // no delegate: nothing to report
  Recorder r;
  bar->m_delegate = &r;
  bar->m_btnMenu[3]->sendAction();
  bar->m_btnMenu[0]->sendAction();
  EXPECT_EQ(r.bar, (std::vector<long>{3, 0}));
}

TEST_F(MenusTest, SubMenuSlidesUpAndReportsTheChoice) {
  auto menu = std::make_shared<TabSubMenuView>(Rect{0, 0, 375, 667});
  Recorder r;
  menu->m_delegate = &r;
  EXPECT_FALSE(menu->isHidden());
  // The menu view itself is visible, but its panel is parked at y 667, just below the 667-high
  // frame, until `showMenu` slides it up.
  EXPECT_EQ(menu->m_viewSubMenu->frame().y, 667);
  EXPECT_EQ(menu->m_btnClose->frame(), (Rect{338, 536, 22, 22}));
  EXPECT_TRUE(menu->m_btnMenu[0]->isSelected());
  EXPECT_EQ(menu->m_imgViewSelect->frame(), (Rect{54, -8, 17, 17}));

  // Showing with index 2 moves the selection (button, colour, selected image and marker at x 304).
  // The panel's model frame jumps to 571, 96 points up, while the drawn position animates over one
  // second.
  menu->showMenu(true, 2);
  EXPECT_EQ(menu->m_imgViewSelect->frame().x, 304);
  EXPECT_FALSE(menu->m_btnMenu[0]->isSelected());
  EXPECT_TRUE(menu->m_btnMenu[2]->isSelected());
  EXPECT_EQ(menu->m_btnMenu[2]->currentTitleColor(), Color::white());
  EXPECT_EQ(menu->m_btnMenu[2]->currentImage()->name, "btn_service_communication_selected.png");
  EXPECT_EQ(menu->m_viewSubMenu->frame().y, 571);
  // Half-way through an ease-in-out slide from 667 to 571 gives 667 - 96 / 2 = 619.
  queue.advance(500ms);
  // Ease-in-out is half-way at half the time.
  EXPECT_NEAR(menu->m_viewSubMenu->presentationFrame().y, 619, 1e-6);
  queue.advance(500ms);
  EXPECT_EQ(menu->m_viewSubMenu->presentationFrame().y, 571);

  // A choice is reported at once and starts the slide out, but the view is hidden only when the
  // one-second slide finishes.
  menu->m_btnMenu[1]->sendAction();
  EXPECT_EQ(r.sub, std::vector<long>{1});
  EXPECT_FALSE(menu->isHidden());  // still sliding out
  queue.advance(1s);
  EXPECT_TRUE(menu->isHidden());
  EXPECT_EQ(menu->m_viewSubMenu->frame().y, 667);
  EXPECT_TRUE(menu->m_btnMenu[2]->isSelected());  // the last choice stays for next time
}

TEST_F(MenusTest, SubMenuHidingWhileShowingEndsHiddenAndShowingAfterHidingStaysVisible) {
  auto menu = std::make_shared<TabSubMenuView>(Rect{0, 0, 375, 667});
  menu->showMenu(true, 0);
  queue.advance(300ms);
  // Closing part-way through the slide in must still end hidden.
  menu->clickCloseButton();
  queue.advance(2s);
  EXPECT_TRUE(menu->isHidden());

  menu->showMenu(false);
  queue.advance(300ms);
  // A show issued before the hide's completion has run must win, so the late completion must not
  // hide the menu.
  menu->showMenu(true, 1);  // before the hiding's completion
  queue.advance(2s);
  EXPECT_FALSE(menu->isHidden());
  EXPECT_EQ(menu->m_viewSubMenu->frame().y, 571);

  // Index 7 is not one of the choices, so the selection stays on button 1.
  menu->showMenu(true, 7);  // outside the choices: ignored
  EXPECT_TRUE(menu->m_btnMenu[1]->isSelected());
}

TEST_F(MenusTest, SubMenuBackgroundClosesOnlyOnAnEndedTap) {
  auto menu = std::make_shared<TabSubMenuView>(Rect{0, 0, 375, 667});
  menu->showMenu(true, 0);
  queue.advance(1s);
  // The background's first recognizer closes the menu only on `Ended`; the other four states leave
  // it open.
  auto& tap = *menu->m_viewBg->gestureRecognizers().at(0);
  for (auto state : {UIGestureRecognizerState::Began, UIGestureRecognizerState::Changed,
                     UIGestureRecognizerState::Cancelled, UIGestureRecognizerState::Failed}) {
    tap.report(state);
  }
  queue.advance(2s);
  EXPECT_FALSE(menu->isHidden());
  tap.report(UIGestureRecognizerState::Ended);
  queue.advance(1s);
  EXPECT_TRUE(menu->isHidden());
}

TEST_F(MenusTest, TheDelegateLogsTheSubMenuChoice) {
  test::LogCapture log;
  AppDelegate app(services);
  // The application delegate's sub menu handler is only checked for its log line.
  app.didTabSubMenuViewClickButton(2);
  EXPECT_TRUE(log.contains("didTabSubMenuViewClickButton : 2"));
}

TEST_F(MenusTest, TestScreenAndEmptyScreen) {
  auto screen = std::make_shared<Tab2MainViewController>();
  auto root = screen->view();
  // The web view runs from y 20 down to 618, where the row of buttons starts. Each button is a
  // quarter of 375 wide.
  EXPECT_EQ(screen->m_webView->frame(), (Rect{0, 20, 375, 598}));
  std::vector<std::string> titles;
  for (auto& v : root->subviews()) {
    if (auto* b = dynamic_cast<UIButton*>(v.get())) {
      titles.push_back(b->title());
      EXPECT_EQ(b->frame().y, 618);
      EXPECT_EQ(b->frame().width, 93.75);
    }
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"OSD", "SUB MENU", "Map"}));
  // The screen creates a web view but never loads a page into it.
  EXPECT_TRUE(webViews.last->loads.empty());  // no page

  auto empty = std::make_shared<EmptyViewController>();
  EXPECT_EQ(empty->view()->backgroundColor(), Color::white());
  EXPECT_TRUE(empty->view()->subviews().empty());
}

// --- the custom alert ---

std::shared_ptr<WYCustomAlertView> makeAlert(const std::optional<std::string>& title,
                                             const std::optional<std::string>& message,
                                             WYCustomAlertViewDelegate* d,
                                             const std::optional<std::string>& cancel,
                                             const std::vector<std::string>& others) {
  return std::make_shared<WYCustomAlertView>()->initWithTitle(title, message, d, cancel, others);
}

TEST_F(MenusTest, AlertMeasures) {
  std::string tall(2000, 'x');
  struct Case {
    std::optional<std::string> title, message, cancel;
    std::vector<std::string> others;
    // A scroll height of 0 means the case expects no message scroll view at all.
    double scrollHeight;  // 0: no message
    double cardHeight, cardY;
    bool buttons;
  } cases[] = {
      {"알림", "한 줄", "닫기", {"확인"}, 76, 193, 237, true},
      {std::nullopt, std::nullopt, std::nullopt, {}, 0, 80, 293, false},
      {"알림", tall, "닫기", {"확인", "unused"}, 166, 283, 192, true},
      {"알림", tall, std::nullopt, {}, 210, 280, 193, false},
      {"알림", tall, "닫기", {}, 166, 236, 215, false},  // the limit still leaves button room
      {"", "", std::nullopt, {""}, 76, 146, 260, false},
  };
  // The card is centred and rounded down: x = (375 - 250) / 2 = 62.5 gives 62, and for a 193-high
  // card y = (667 - 193) / 2 = 237. A 2000-character message caps the scroll view at 166 when
  // buttons are present and at 210 when they are not, so the card grows by 117 with buttons and by
  // 70 without.
  for (const auto& c : cases) {
    auto alert = makeAlert(c.title, c.message, nullptr, c.cancel, c.others);
    SCOPED_TRACE(c.message ? c.message->substr(0, 10) : "(none)");
    EXPECT_EQ(alert->frame(), (Rect{0, 0, 375, 667}));
    EXPECT_EQ(alert->m_viewAlert->frame(), (Rect{62, c.cardY, 250, c.cardHeight}));
    EXPECT_EQ(bool(alert->m_scrollMessage), c.scrollHeight > 0);
    if (alert->m_scrollMessage) {
      EXPECT_EQ(alert->m_scrollMessage->frame(), (Rect{10, 65, 230, c.scrollHeight}));
      EXPECT_EQ(alert->m_scrollMessage->contentSize.height, alert->m_labelMessage->frame().height);
      EXPECT_GE(alert->m_labelMessage->frame().height, 76);
    }
    // Buttons appear only when a cancel title and at least one other title are both given; the
    // title comes from `others[0]` and later entries are unused.
    EXPECT_EQ(bool(alert->m_btnOther), c.buttons);
    EXPECT_EQ(bool(alert->m_btnCancel), c.buttons);
    if (c.buttons) {
      EXPECT_EQ(alert->m_btnCancel->frame(), (Rect{214, 16, 20, 20}));
      EXPECT_EQ(alert->m_btnOther->frame(), (Rect{0, c.cardHeight - 44, 250, 44}));
      EXPECT_EQ(alert->m_btnOther->title(), c.others[0]);
    }
    EXPECT_EQ(bool(alert->m_labelTitle), bool(c.title));
    // The logo replaces the title only when no title is given at all; an empty title still counts
    // as one.
    EXPECT_EQ(bool(alert->m_imgLogo), !c.title);
  }
}

TEST_F(MenusTest, AlertWithoutTitleShowsTheLogo) {
  auto alert = makeAlert(std::nullopt, "m", nullptr, "c", {"o"});
  ASSERT_TRUE(alert->m_imgLogo);
  // The 80-wide logo is centred in the 250-wide card: (250 - 80) / 2 = 85.
  EXPECT_EQ(alert->m_imgLogo->frame(), (Rect{85, 10, 80, 40}));
  EXPECT_EQ(alert->m_imgLogo->image().name, "img_waiting_ticket_logo_corva.png");
  EXPECT_FALSE(alert->m_imgLogo->image().missing);
}

TEST_F(MenusTest, AlertOpensSpringyInItsOwnWindowAndButtonsReportTheirIndex) {
  for (long which : {0L, 1L}) {
    Recorder r;
    auto alert = makeAlert("알림", "메시지", &r, "닫기", {"확인"});
    alert->show();
    ASSERT_TRUE(alert->window);
    EXPECT_EQ(alert->window->windowLevel, UIWindow::UIWindowLevelAlert);
    EXPECT_EQ(UIApplication::shared().keyWindow, alert->window.get());
    EXPECT_EQ(UIApplication::shared().windows().back(), alert->window);
    // Opening springs the card's scale from 0.5 to 1.2 at 100 ms and settles at 1.0 at 200 ms.
    EXPECT_DOUBLE_EQ(alert->m_viewAlert->presentationScale(), 0.5);
    queue.advance(100ms);  // half of 0.2 s
    EXPECT_NEAR(alert->m_viewAlert->presentationScale(), 1.2, 1e-9);
    queue.advance(100ms);
    EXPECT_DOUBLE_EQ(alert->m_viewAlert->presentationScale(), 1.0);

    UIButton& button = which == 0 ? *alert->m_btnCancel : *alert->m_btnOther;
    button.sendAction();
    // The second tap arrives in `Closing`, so the delegate hears only one index.
    button.sendAction();  // a second tap while closing is not reported again
    EXPECT_EQ(r.alert, std::vector<long>{which});
    EXPECT_EQ(alert->state(), WYCustomAlertView::State::Closing);
    // The close shrinks the card back to 0.5 within the first 50 ms. The window is still there at
    // 104 ms and released at 105 ms, after which no window and no key window remain.
    queue.advance(50ms);  // half of the 0.1 s close
    EXPECT_NEAR(alert->m_viewAlert->presentationScale(), 0.5, 1e-9);
    queue.advance(54ms);
    EXPECT_TRUE(alert->window);
    queue.advance(1ms);
    EXPECT_FALSE(alert->window);
    EXPECT_EQ(alert->state(), WYCustomAlertView::State::Closed);
    EXPECT_TRUE(UIApplication::shared().windows().empty());
    EXPECT_EQ(UIApplication::shared().keyWindow, nullptr);
  }
}

TEST_F(MenusTest, CloseNotificationClosesOpenAlertsOnce) {
  auto& center = NotificationCenter::defaultCenter();
  center.postNotificationName("close_custon_alert_view");  // none open: nothing happens
  Recorder r;
  auto alert = makeAlert("알림", "메시지", &r, "닫기", {"확인"});
  alert->show();
  // Showing an alert adds exactly one observer. The notification then reports index 1000 only
  // once, however often it is posted, and removes that observer.
  EXPECT_EQ(center.observerCount("close_custon_alert_view"), 1u);
  center.postNotificationName("close_custon_alert_view");
  center.postNotificationName("close_custon_alert_view");
  EXPECT_EQ(r.alert, std::vector<long>{1000});
  EXPECT_EQ(center.observerCount("close_custon_alert_view"), 0u);
  // Once the alert is closing, a later button tap is neither reported nor able to restart the
  // close.
  alert->m_btnOther->sendAction();  // already closing
  queue.advance(1s);
  EXPECT_EQ(r.alert, std::vector<long>{1000});
  EXPECT_EQ(alert->state(), WYCustomAlertView::State::Closed);

  // An alert nobody keeps stops listening when it goes.
  makeAlert("a", "b", &r, "c", {"d"});
  EXPECT_EQ(center.observerCount("close_custon_alert_view"), 0u);
  // Without a delegate the alert still closes.
  auto quiet = makeAlert("a", "b", nullptr, "c", {"d"});
  // A missing delegate must not stop the close path from reaching `Closed`.
  quiet->show();
  quiet->m_btnCancel->sendAction();
  queue.advance(1s);
  EXPECT_EQ(quiet->state(), WYCustomAlertView::State::Closed);
}

TEST_F(MenusTest, MissingImagesArePlaceholdersAndLogged) {
  test::LogCapture log;
  // A missing name yields a placeholder with an empty path and a log line. A name reaching outside
  // the resource directory is missing too, while a name given without an extension still resolves.
  UIImage image = imageNamed("no_such_image.png");
  EXPECT_TRUE(image.missing);
  EXPECT_TRUE(image.path.empty());
  EXPECT_TRUE(log.contains("no packaged image \"no_such_image.png\""));
  EXPECT_TRUE(imageNamed("../Info.plist").missing);
  UIImage packaged = imageNamed("tabBarImage1Off");
  EXPECT_FALSE(packaged.missing);
  EXPECT_GT(packaged.size.width, 0);
}

TEST_F(MenusTest, OneColourImageIsAValidPng) {
  UIImage image = GlobalObject::imageWithColor(Color::rgb(196, 62, 56));
  // Eight bytes is the length of the PNG signature, and its second byte is 'P'. The image is a
  // single 1 x 1 pixel.
  ASSERT_GE(image.data.size(), 8u);
  EXPECT_EQ(image.data[1], 'P');
  EXPECT_EQ(image.size, (Size{1, 1}));
}

}  // namespace
}  // namespace corva
