// The platform sign-in bridge's plain parts: the result object handed to the page, the status
// table and the two page scripts.
#pragma once
#include <optional>
#include <string>

#include "platform/signIn.h"

namespace corva {

// `text` as a JavaScript string literal (JSON string encoding): the page receives every
// character as it was. "<", ">", "&", U+2028 and U+2029 are escaped too, and bytes that are
// not UTF-8 become U+FFFD.
std::string javaScriptStringLiteral(const std::string& text);

// The sign-in result object as script text:
// {"user":…, "email":…, "name":{"firstName":…, "lastName":…}}, each value a string literal.
// An absent e-mail is the text "(null)"; a missing name part is the empty string.
std::string makeBody(const std::string& user, const std::optional<std::string>& email,
                     const std::optional<PersonNameComponents>& name);

// The code sent to the page for a platform error code: "400" for a cancel, "500" for the other
// known codes (1000 to 1004), absent for any other code (the page is not answered).
std::optional<std::string> statusForErrorCode(long code);

// appConnection.appleIDLogin("200",<body>)
std::string signInSuccessScript(const std::string& body);
// appConnection.appleIDLogin('<status>')
std::string signInFailureScript(const std::string& status);

// The identity token's `email` claim when it is a text; absent when the token does not decode
// or has no such claim.
std::optional<std::string> emailFromIdentityToken(const IdentityTokenDecoder* decoder,
                                                  const std::optional<std::string>& token);

}  // namespace corva
