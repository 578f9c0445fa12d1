// The platform sign-in bridge: the "loginAppleID" command runs the account provider's sheet and
// hands its outcome to the page through appConnection.appleIDLogin, and to no other page.
#include <memory>
#include <utility>

#include "platform/log.h"
#include "services/globalInfo.h"
#include "services/services.h"
#include "web/mainView.h"
#include "web/signInBridge.h"

namespace corva {

void mainView::loginAppleID(uint64_t document) {
  // The answer belongs to the document that asked; a sheet still open for an earlier one is
  // brought forward and this request is answered "not handled".
  m_signInDocument = document;
  SignInService* service = Services::current().signIn;
  if (!service) {
    diag(">>>>>> %s - no sign-in service on this platform", "mainView::loginAppleID");
    didCompleteWithError({kSignInErrorNotHandled, "no sign-in service"}, document);
    return;
  }
  SignInRequest request;
  request.requestedScopes = {SignInScope::FullName, SignInScope::Email};
  request.presentationAnchor = presentationAnchorForAuthorizationController();
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto answered = std::make_shared<bool>(false);
  service->perform(request, [weak, answered, document](SignInOutcome outcome) {
    // One sign-in, one answer to the page, whatever the service does.
    if (std::exchange(*answered, true)) {
      diag(">>>>>> %s - a second outcome for one sign-in, ignored", "mainView::loginAppleID");
      return;
    }
    auto self = std::static_pointer_cast<mainView>(weak.lock());
    if (!self) return;  // the container is gone; there is no page to answer
    if (self->m_signInDocument == document) self->m_signInDocument.reset();
    if (auto* credential = std::get_if<SignInCredential>(&outcome)) {
      self->didCompleteWithAuthorization(*credential, document);
    } else {
      self->didCompleteWithError(std::get<SignInError>(outcome), document);
    }
  });
}

void mainView::signInPageCommitted() {
  if (!m_signInDocument || !webview) return;
  if (webview->engine().committedDocument() == *m_signInDocument) return;
  // Nobody who asked is left to answer: the sheet closes and its answer is dropped.
  diag(">>>>>> %s - the page that asked for the sign-in is gone; the sheet is closed",
       "mainView::signInPageCommitted");
  m_signInDocument.reset();
  if (SignInService* service = Services::current().signIn) service->dismiss();
}

void* mainView::presentationAnchorForAuthorizationController() const {
  return webview ? webview->nativeWidget() : nullptr;
}

void mainView::answerSignIn(const std::string& script, uint64_t document) {
  if (!webview) return;
  const PageGuard guard{document, info ? info->storeOrigin() : ""};
  if (!webview->stringByEvaluatingJavaScriptFromString(script, guard)) {
    diag(">>>>>> %s - answer dropped: the page that asked is no longer shown",
         "mainView::answerSignIn");
  }
}

void mainView::didCompleteWithAuthorization(const SignInCredential& credential, uint64_t document) {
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
  answerSignIn(signInSuccessScript(body), document);
}

void mainView::didCompleteWithError(const SignInError& error, uint64_t document) {
  diag("Login Failed");
  diag(">>>>>> %s - code %ld: %s", "mainView::didCompleteWithError", error.code,
       error.description.c_str());
  std::optional<std::string> status = statusForErrorCode(error.code);
  if (!status) return;
  answerSignIn(signInFailureScript(*status), document);
}

}  // namespace corva
