// Where pages come from: the frontend that the built-in scheme serves, the
// development server, and the files that LoadFile names.
#pragma once

#include <string>

#include "base/errors.h"
#include "base/http.h"

namespace qelo {

// The scheme of the application's own pages and their default base URL.
inline constexpr std::string_view kBuiltinScheme = "qelo";
inline constexpr std::string_view kDefaultBase = "qelo://localhost/";

// The handler of the built-in scheme for one request: the frontend tree, or
// the "No frontend" page.
base::http::Handler frontendHandler();
// 404 with the page that says how to give the application a frontend.
void noFrontend(base::http::ResponseWriter& w, base::http::Request& r);

// QELO_DEV_URL outside production; "" in production.
std::string devURL();
// A URL with a scheme as it is; any other resolved against the development
// server or "qelo://localhost/".
base::Result<std::string> resolveURL(const std::string& text);
// Whether origin ("scheme://host:port") is the development server's, letter case ignored.
bool isDevOrigin(const std::string& origin);

// The file a page loads by name: an absolute name as it is when it exists;
// a relative one tried in the working folder (outside production only), the
// executable's folder and the bundle's resources folder.
base::Result<std::string> resolveFile(const std::string& name);

}  // namespace qelo
