// The platform sign-in bridge: the "loginAppleID" command runs the account provider's sheet and
// hands its outcome to the page through appConnection.appleIDLogin.
#include <memory>
#include <utility>

#include "app/services.h"
#include "platform/log.h"
#include "web/mainView.h"
#include "web/signInBridge.h"

namespace corva {

void mainView::loginAppleID() {
  SignInService* service = Services::current().signIn;
  if (!service) {
    diag(">>>>>> %s - no sign-in service on this platform", "mainView::loginAppleID");
    didCompleteWithError({kSignInErrorNotHandled, "no sign-in service"});
    return;
  }
  SignInRequest request;
  request.requestedScopes = {SignInScope::FullName, SignInScope::Email};
  request.presentationAnchor = presentationAnchorForAuthorizationController();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto answered = std::make_shared<bool>(false);
  service->perform(request, [weak, answered](SignInOutcome outcome) {
    // One sign-in, one answer to the page, whatever the service does.
    if (std::exchange(*answered, true)) {
      diag(">>>>>> %s - a second outcome for one sign-in, ignored", "mainView::loginAppleID");
      return;
    }
    auto self = std::static_pointer_cast<mainView>(weak.lock());
    if (!self) return;  // the container is gone; there is no page to answer
    if (auto* credential = std::get_if<SignInCredential>(&outcome)) {
      self->didCompleteWithAuthorization(*credential);
    } else {
      self->didCompleteWithError(std::get<SignInError>(outcome));
    }
  });
}

void* mainView::presentationAnchorForAuthorizationController() const {
  return webview ? webview->nativeWidget() : nullptr;
}

void mainView::didCompleteWithAuthorization(const SignInCredential& credential) {
  std::string body;
  if (const auto* account = std::get_if<AccountCredential>(&credential)) {
    std::optional<std::string> email = account->email;
    if (!email) {
      email = emailFromIdentityToken(Services::current().tokenDecoder, account->identityToken);
    }
    diag("Apple ID Login success user :%s", account->user.c_str());
    body = makeBody(account->user, email, account->fullName);
  } else if (const auto* password = std::get_if<PasswordCredential>(&credential)) {
    diag("Apple ID Login success user :%s", password->user.c_str());
    body = makeBody(password->user, std::string(), std::nullopt);
  } else {
    diag("Login Failed");
    return;
  }
  if (!webview) return;
  webview->stringByEvaluatingJavaScriptFromString(signInSuccessScript(body));
}

void mainView::didCompleteWithError(const SignInError& error) {
  diag("Login Failed");
  diag(">>>>>> %s - code %ld: %s", "mainView::didCompleteWithError", error.code,
       error.description.c_str());
  std::optional<std::string> status = statusForErrorCode(error.code);
  if (!status || !webview) return;
  webview->stringByEvaluatingJavaScriptFromString(signInFailureScript(*status));
}

}  // namespace corva
