// The page's script dialogs: the alert texts that carry messages for the app, and the native
// alerts for the rest.
#include <functional>
#include <memory>
#include <tuple>
#include <utility>

#include "platform/log.h"
#include "push/pushConsent.h"
#include "services/globalInfo.h"
#include "ui/uiAlertController.h"
#include "ui/uiApplication.h"
#include "web/containerHost.h"
#include "web/dialogBridge.h"
#include "web/mainView.h"

namespace corva {

namespace {
// Enough of a long alert text to recognise it in the log.
constexpr size_t kLoggedMessageBytes = 4096;

std::string loggedMessage(const std::string& text) {
  // The login hand-off carries the customer's ids: only its kind goes to the log.
  static const std::string kLoginHandOff = "getUserInfoForIPPromotion:";
  if (text.rfind(kLoginHandOff, 0) == 0) {
    return kLoginHandOff + "…(" + std::to_string(text.size()) + " bytes)";
  }
  if (text.size() <= kLoggedMessageBytes) return text;
  return text.substr(0, kLoggedMessageBytes) + "…(" + std::to_string(text.size()) + " bytes)";
}

// A dialog's completion, run exactly once: by a button, or with `fallback` when the alert goes
// away unanswered (dismissed from elsewhere), so the page never waits forever.
template <typename... Args>
class PendingAnswer {
 public:
  PendingAnswer(std::function<void(Args...)> completion, std::tuple<Args...> fallback)
      : m_completion(std::move(completion)), m_fallback(std::move(fallback)) {}
  ~PendingAnswer() {
    if (m_completion) std::apply(m_completion, m_fallback);
  }
  void answer(Args... args) {
    if (auto done = std::exchange(m_completion, nullptr)) done(args...);
  }

 private:
  std::function<void(Args...)> m_completion;
  std::tuple<Args...> m_fallback;
};
}  // namespace

void mainView::runJavaScriptAlertPanelWithMessage(const std::string& message,
                                                  const DialogOrigin& origin,
                                                  std::function<void()> completion) {
  const char* fn = "mainView::runJavaScriptAlertPanelWithMessage";
  diag("message :%s", loggedMessage(message).c_str());

  DialogMessage read = readDialogMessage(message);
  if (isBridgeMessage(read.kind)) {
    // Only the store's own page talks to the app, and only with the web process's proof that
    // its main-frame document raised the dialog; anything else is just an alert.
    const bool trusted = origin.fromStorePage && info && info->isStoreUrl(origin.mainFrameURL);
    if (!trusted) {
      diag(">>>>>> %s - not from the store's page (%s%s), shown as an alert", fn,
           origin.mainFrameURL.empty() ? "(null)" : origin.mainFrameURL.c_str(),
           origin.fromStorePage ? "" : ", no proof");
      read.kind = DialogMessageKind::Ordinary;
    }
  }

  UIApplication& application = UIApplication::shared();
  switch (read.kind) {
    case DialogMessageKind::Login:
      if (auto* host = application.delegateAs<ContainerHost>()) host->setEcLogin(read.login);
      completion();
      return;
    case DialogMessageKind::LoginIgnored:
      completion();
      return;
    case DialogMessageKind::PushOn:
      if (auto* consent = application.delegateAs<PushConsent>()) consent->onSettingPush();
      completion();
      return;
    case DialogMessageKind::PushOff:
      if (auto* consent = application.delegateAs<PushConsent>()) consent->offSettingPush();
      completion();
      return;
    case DialogMessageKind::Ordinary:
      break;
  }

  auto pending = std::make_shared<PendingAnswer<>>(std::move(completion), std::tuple<>());
  auto alert = UIAlertController::alertControllerWithTitle("", displayableText(message));
  alert->addAction({"확인", UIAlertActionStyle::Default,
                    [pending](const UIAlertAction&) { pending->answer(); }});
  alert->setEscapeAction(0);  // it only lets the page go on
  if (!presentAlert(alert)) {
    // Something else is already up; the page must not wait for an alert nobody can see.
    diag(">>>>>> %s - the alert could not be shown", fn);
    pending->answer();
  }
}

void mainView::runJavaScriptConfirmPanelWithMessage(const std::string& message,
                                                    const DialogOrigin& origin,
                                                    std::function<void(bool)> completion) {
  (void)origin;
  auto pending =
      std::make_shared<PendingAnswer<bool>>(std::move(completion), std::tuple<bool>(false));
  auto alert = UIAlertController::alertControllerWithTitle("", displayableText(message));
  alert->addAction({"취소", UIAlertActionStyle::Cancel,
                    [pending](const UIAlertAction&) { pending->answer(false); }});
  alert->addAction({"확인", UIAlertActionStyle::Default,
                    [pending](const UIAlertAction&) { pending->answer(true); }});
  if (!presentAlert(alert)) {
    diag(">>>>>> %s - the confirm could not be shown",
         "mainView::runJavaScriptConfirmPanelWithMessage");
    pending->answer(false);
  }
}

void mainView::runJavaScriptTextInputPanelWithPrompt(
    const std::string& prompt, const std::string& defaultText, const DialogOrigin& origin,
    std::function<void(std::optional<std::string>)> completion) {
  (void)prompt;
  (void)defaultText;
  (void)origin;
  completion(std::string());
}

}  // namespace corva
