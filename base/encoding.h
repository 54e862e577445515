// Text forms of bytes (Base64, Base32, hex) and escaping of text for XML.
//
//   std::string text = base::Base64Encode(bytes);             // "aGk=" for "hi"
//   base::Result<std::string> raw = base::Base64Decode(text);
//   if (!raw.ok()) return base::Errorf("decode content: %w", raw.error());
//   std::string xml = base::EscapeXMLText(label);              // "a &lt; b"
//
// The alphabets and padding are RFC 4648's. Decoders skip '\r' and '\n'
// anywhere in their input, so wrapped text decodes, and reject anything else
// that is not the exact form, naming the input byte at fault:
// "illegal base64 data at input byte 3". Base64 ignores bits left over in the
// last character ("YR==" decodes like "YQ==").
#pragma once

#include <string>
#include <string_view>

#include "base/errors.h"

namespace base {

enum class Base64Variant {
  Std,     // A-Z a-z 0-9 + /, padded with '='
  RawStd,  // the same alphabet without padding
  URL,     // A-Z a-z 0-9 - _, padded with '='
  RawURL,  // the URL alphabet without padding
};

std::string Base64Encode(std::string_view src, Base64Variant variant = Base64Variant::Std);
Result<std::string> Base64Decode(std::string_view src, Base64Variant variant = Base64Variant::Std);

// A-Z 2-7, padded with '='.
std::string Base32Encode(std::string_view src);
// Errors: "illegal base32 data at input byte N", N counted without line breaks.
Result<std::string> Base32Decode(std::string_view src);

// Two lower-case digits per byte.
std::string HexEncode(std::string_view src);
// Either letter case. Errors: "encoding/hex: invalid byte: U+0067 'g'",
// "encoding/hex: odd length hex string".
Result<std::string> HexDecode(std::string_view src);

// Text made safe for XML character data and attribute values: & < > " ' and
// tab, line feed, carriage return become references ("&amp;" "&lt;" "&gt;"
// "&#34;" "&#39;" "&#x9;" "&#xA;" "&#xD;"); characters XML does not allow and
// each byte of invalid UTF-8 become U+FFFD.
std::string EscapeXMLText(std::string_view s);

}  // namespace base
