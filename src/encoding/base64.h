// Base64 for byte buffers and texts, with our own codec (base64Codec.h): the standard alphabet,
// a decoder that skips every character outside it, and CR LF line wrapping.
//
// Byte-buffer operations take corva::Bytes, text operations std::string (UTF-8). Results that
// may be missing are std::optional: encoding empty input gives no text, and decoding that
// yields no bytes gives no buffer. Stateless; callable from any thread.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace corva {

// --- Byte buffers ---

// Decodes a Base64 text; absent when it yields no bytes.
std::optional<Bytes> dataWithBase64EncodedString(std::string_view text);

// Encodes with a CR LF after every `wrapWidth` characters (rounded down to a multiple of 4;
// 0 to 3 mean one line). Absent for an empty buffer.
std::optional<std::string> base64EncodedStringWithWrapWidth(const Bytes& data,
                                                            std::size_t wrapWidth);

// The same with no line breaks.
std::optional<std::string> base64EncodedString(const Bytes& data);

// --- Texts ---

// Decodes a Base64 text and reads the bytes as UTF-8; absent when decoding yields no bytes or
// they are not valid UTF-8.
std::optional<std::string> stringWithBase64EncodedString(std::string_view text);

// Encodes the text's bytes as they are. Absent for an empty text.
std::optional<std::string> base64EncodedStringWithWrapWidth(std::string_view text,
                                                            std::size_t wrapWidth);
std::optional<std::string> base64EncodedString(std::string_view text);

// The text decoded, as stringWithBase64EncodedString and dataWithBase64EncodedString.
std::optional<std::string> base64DecodedString(std::string_view text);
std::optional<Bytes> base64DecodedData(std::string_view text);

// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF).
bool isValidUtf8(std::string_view bytes);

}  // namespace corva
