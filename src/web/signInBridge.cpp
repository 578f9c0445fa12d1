/*
 * Turns the platform sign-in result into script text for the page. Each value passes through
 * javaScriptStringLiteral, which JSON-encodes it and then escapes characters that could break out
 * of the surrounding script. makeBody builds the result object from those literals, and the two
 * script builders wrap either that body or a status code from statusForErrorCode in the page's
 * callback. The e-mail is read from the identity token's claims when a decoder and a token are
 * both given.
 */
#include "web/signInBridge.h"

#include "platform/log.h"
#include "web/dialogBridge.h"

namespace corva {

std::string javaScriptStringLiteral(const std::string& text) {
  // JSON encoding already escapes quotes, backslashes and control characters; the loop then
  // rewrites a few more, and every escaped form decodes back to the same character in the page.
  const std::string json = nlohmann::json(displayableText(text)).dump();
  std::string out;
  out.reserve(json.size() + 16);
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < json.size() && json[i + 1] == '\x80' &&
               (json[i + 2] == '\xA8' || json[i + 2] == '\xA9')) {
      // Line and paragraph separators end a statement in older engines.
      out += json[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // Skips the two continuation bytes already written as the escape.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string makeBody(const std::string& user, const std::optional<std::string>& email,
                     const std::optional<PersonNameComponents>& name) {
  std::string firstName;
  std::string lastName;
  if (name) {
    firstName = name->givenName.value_or("");
    lastName = name->familyName.value_or("");
  }
  // Every value is a full literal, so a name such as O"Brien becomes "O\"Brien" and cannot end the
  // object early.
  return "{\"user\":" + javaScriptStringLiteral(user) +
         ", \"email\":" + javaScriptStringLiteral(email.value_or("(null)")) +
         ", \"name\":{\"firstName\":" + javaScriptStringLiteral(firstName) +
         ", \"lastName\":" + javaScriptStringLiteral(lastName) + "}}";
}

std::optional<std::string> statusForErrorCode(long code) {
  switch (code) {
    case kSignInErrorCanceled:
      return "400";
    case kSignInErrorUnknown:
    case kSignInErrorInvalidResponse:
    case kSignInErrorNotHandled:
    case kSignInErrorFailed:
      return "500";
    default:
      return std::nullopt;
  }
}

std::string signInSuccessScript(const std::string& body) {
  return "appConnection.appleIDLogin(\"200\"," + body + ")";
}

std::string signInFailureScript(const std::string& status) {
  return "appConnection.appleIDLogin('" + status + "')";
}

std::optional<std::string> emailFromIdentityToken(const IdentityTokenDecoder* decoder,
                                                  const std::optional<std::string>& token) {
  // Without a decoder or a token there is nothing to decode, so the result is absent and nothing
  // is logged.
  if (!decoder || !token) return std::nullopt;
  std::optional<nlohmann::json> claims = decoder->claims(*token);
  if (!claims) {
    diag(">>>>>> %s - the identity token does not decode", "emailFromIdentityToken");
    return std::nullopt;
  }
  auto email = claims->find("email");
  // A claim of another type, such as a number, gives absent here rather than making get throw.
  if (email == claims->end() || !email->is_string()) return std::nullopt;
  return email->get<std::string>();
}

}  // namespace corva
