// The account sign-in port: one request for a sign-in with the platform's account provider,
// answered with a credential or an error code; and the decoder of its identity tokens.
#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/webView.h"

namespace corva {

enum class SignInScope { FullName, Email };

struct SignInRequest {
  std::vector<SignInScope> requestedScopes;
  // The native widget of the view whose window the sheet is shown over (may be null).
  void* presentationAnchor = nullptr;
};

struct PersonNameComponents {
  std::optional<std::string> givenName;
  std::optional<std::string> familyName;
};

// The provider's account: a stable user id for this app, and what the user chose to share.
struct AccountCredential {
  std::string user;
  std::optional<std::string> email;
  std::optional<PersonNameComponents> fullName;
  std::optional<std::string> identityToken;  // compact JWT, as UTF-8 text
};

// A saved password picked instead of an account sign-in.
struct PasswordCredential {
  std::string user;
};

// A credential of a kind the app does not know.
struct OtherCredential {
  std::string kind;
};

using SignInCredential = std::variant<AccountCredential, PasswordCredential, OtherCredential>;

// The platform's authorization error codes.
enum SignInErrorCode : long {
  kSignInErrorUnknown = 1000,          // provider unreachable, or nothing better known
  kSignInErrorCanceled = 1001,         // the user closed the sheet or declined
  kSignInErrorInvalidResponse = 1002,  // the provider's answer breaks the protocol
  kSignInErrorNotHandled = 1003,       // not taken (another sign-in is open)
  kSignInErrorFailed = 1004,           // the provider reported a failure
};

struct SignInError {
  long code = kSignInErrorUnknown;
  std::string description;  // for the log; never holds a token
};

using SignInOutcome = std::variant<SignInCredential, SignInError>;

// Shows the provider's sign-in sheet. Called on the main thread. `done` runs exactly once,
// later, on the main thread (never inside perform), after the sheet has closed; a request
// made while a sheet is open is answered with kSignInErrorNotHandled and the open sheet is
// brought forward.
class SignInService {
 public:
  virtual ~SignInService() = default;
  virtual void perform(const SignInRequest& request, std::function<void(SignInOutcome)> done) = 0;
  // Closes the open sheet, if any, for the app's own reasons: its sign-in is answered with
  // kSignInErrorCanceled, later, as when the user closes it.
  virtual void dismiss() = 0;

  // For automation: whether a sheet is open, its buttons, and its page.
  virtual bool isPresenting() const = 0;
  // The titles of the sheet's own buttons (empty when no sheet is open).
  virtual std::vector<std::string> sheetButtons() const = 0;
  // Presses the sheet's button titled `title`; false when there is none.
  virtual bool tapSheetButton(const std::string& title) = 0;
  // The address of the page the sheet shows ("" when none).
  virtual std::string sheetURL() const = 0;
  // The texts of the script dialogs (alert, confirm, prompt) the sheet's pages raised, as the
  // engine gave them (a text past 2 KiB cut), oldest first, the newest 64 (empty when no sheet
  // is open). The sheet answers them itself; none of them reaches the app.
  virtual std::vector<std::string> sheetDialogs() const = 0;
  // The page's message the sheet shows now ("" when none).
  virtual std::string sheetMessage() const = 0;
  // Runs a script in the sheet's page; `done` gets an error when no sheet is open.
  virtual void evaluateInSheet(const std::string& script,
                               std::function<void(ScriptResult)> done) = 0;
};

// Reads a compact token's payload claims without verifying its signature. Any thread.
// Absent when the text is not three base64url segments whose payload is a JSON object.
class IdentityTokenDecoder {
 public:
  virtual ~IdentityTokenDecoder() = default;
  virtual std::optional<nlohmann::json> claims(const std::string& token) const = 0;
};

}  // namespace corva
