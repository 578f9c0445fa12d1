// The page-to-app messages that the store's site sends as alert texts, read as plain data.
#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace corva {

enum class DialogMessageKind {
  Login,         // login hand-off: `login` is the object, or absent when it did not parse
  LoginIgnored,  // names the login but the separator is missing or repeated: nothing handed over
  PushOn,
  PushOff,
  Ordinary,  // shown as a native alert
};

struct DialogMessage {
  DialogMessageKind kind = DialogMessageKind::Ordinary;
  std::optional<nlohmann::json> login;  // an object when present
};

// The message table, first match wins; case-sensitive. Any bytes are fine.
DialogMessage readDialogMessage(const std::string& text);

// Bridge messages (login, push) act on the app; they must not come from another origin.
inline bool isBridgeMessage(DialogMessageKind kind) { return kind != DialogMessageKind::Ordinary; }

// The login fields as the app stores them: texts as given, numbers as decimal text, booleans as
// "1"/"0"; missing, null, array or object members (and an absent object) give "(null)".
struct LoginFields {
  std::string userName = "(null)";
  std::string userId = "(null)";
  std::string memberId = "(null)";
};
LoginFields loginFieldsOf(const std::optional<nlohmann::json>& login);

// One member in its text form, as above.
std::string loginText(const nlohmann::json& object, const char* key);

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD, so it can be shown
// and listed as JSON.
std::string displayableText(const std::string& text);

}  // namespace corva
