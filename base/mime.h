// Media types: reading a Content-Type or Content-Disposition value with its
// parameters, the type of a file name's extension, and the type that a body's
// first bytes show (the WHATWG MIME Sniffing Standard, as HTTP servers apply it).
//
//   auto mt = base::mime::ParseMediaType(r.Header.Get("Content-Disposition"));
//   if (mt.ok()) name = mt->Params["filename"];            // "attachment; filename*=UTF-8''r%C3%A9sum%C3%A9.pdf"
//   w.Header().Set("Content-Type", base::mime::DetectContentType(first512));
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/errors.h"

namespace base::mime {

// "mime: invalid media parameter".
extern const Error& ErrInvalidMediaParameter;

struct MediaType {
  std::string Type;  // lower-cased, "text/html" or a disposition such as "attachment"
  std::map<std::string, std::string> Params;  // names lower-cased; RFC 2231 values decoded and joined
};

// Reads "type/subtype; name=value; ..." (RFC 1521, RFC 2183 dispositions, RFC 2231
// encoded and continued values). A trailing ";" is allowed; a repeated
// parameter with a different value is an error.
Result<MediaType> ParseMediaType(std::string_view value);

// The type of an extension such as ".html" (letter case ignored) from the
// built-in table of web file types; "" when unknown.
std::string TypeByExtension(std::string_view ext);

// The type that at most the first 512 bytes of data show: "text/html;
// charset=utf-8", "image/png", ...; "text/plain; charset=utf-8" for text
// (and for no bytes), "application/octet-stream" when nothing matches.
std::string DetectContentType(std::string_view data);

}  // namespace base::mime
